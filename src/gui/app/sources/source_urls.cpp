#include "gui/app/sources/source_urls.hpp"

#include <unordered_set>

#include "feedparse/feedparse.hpp"
#include "feedurl/feedurl.hpp"
#include "gui/app/settings/language.hpp"
#include "ingest/ingest.hpp"
#include "text/text.hpp"
#include "url/url.hpp"

namespace tarvo::gui {

std::string sourceURLKey(std::string_view url) { return feedurl::Key(url); }

bool validSourceURL(std::string_view text) {
  auto u = url::Parse(text::TrimSpace(text));
  if (!u) return false;
  return (u->Scheme == "http" || u->Scheme == "https") && !u->Hostname().empty() && !u->User.has_value();
}

bool sourceURLHasUserInfo(std::string_view text) {
  auto u = url::Parse(text::TrimSpace(text));
  return u && (u->Scheme == "http" || u->Scheme == "https") && !u->Hostname().empty() && u->User.has_value();
}

QString sourceURLRefusal(std::string_view text) {
  if (validSourceURL(text)) return {};
  if (sourceURLHasUserInfo(text)) return gui::tr("URL ne sme da sadrži korisničko ime ni lozinku");
  return gui::tr("unesite ispravan http(s) URL");
}

std::vector<std::string> parseSourceURLs(std::string_view text) {
  std::vector<std::string> out;
  std::unordered_set<std::string> keys;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::TrimSpace(line);
    if (line.empty() || line.front() == '#' || !validSourceURL(line)) continue;
    if (keys.insert(sourceURLKey(line)).second) out.emplace_back(line);
  }
  return out;
}

std::string sourceNameFromURL(std::string_view raw) {
  auto u = url::Parse(text::TrimSpace(raw));
  if (!u) return "";
  std::string host = u->Hostname();
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (host.starts_with("www.")) host.erase(0, 4);
  return host;
}

folderChoices folderChoiceOptions(const std::vector<std::string>& folders, const std::string& noFolderLabel) {
  folderChoices out;
  out.labels.push_back(noFolderLabel);
  out.folderOf[noFolderLabel] = "";
  const std::unordered_set<std::string> paths(folders.begin(), folders.end());
  std::unordered_set<std::string> seen;
  for (const std::string& path : folders) {
    if (path.empty() || !seen.insert(path).second) continue;
    std::string label = path;
    // A path equal to a used label (in practice the no-folder label) takes
    // the first free number; each number passed over is a used label or a
    // listed path, so the search ends within their count.
    for (int n = 2; out.folderOf.contains(label); ++n) {
      std::string candidate = path + " (" + std::to_string(n) + ")";
      if (!out.folderOf.contains(candidate) && !paths.contains(candidate)) label = std::move(candidate);
    }
    out.labels.push_back(label);
    out.folderOf[label] = path;
  }
  return out;
}

std::string folderChoiceLabel(const folderChoices& choices, std::string_view folder) {
  for (const std::string& label : choices.labels) {
    auto it = choices.folderOf.find(label);
    if (it != choices.folderOf.end() && it->second == folder) return label;
  }
  return "";
}

std::string truncateText(std::string_view s, std::size_t n) {
  s = text::TrimSpace(s);
  std::size_t pos = 0;
  std::size_t count = 0;
  while (pos < s.size() && count < n) {
    pos += text::DecodeRune(s, pos).size;
    ++count;
  }
  if (pos >= s.size()) return std::string(s);
  std::string out(text::TrimSpace(s.substr(0, pos)));
  out += "…";
  return out;
}

std::string discoveredFeedLabel(std::string_view url, std::string_view title) {
  const std::string shortURL = truncateText(url, 90);
  std::string label = truncateText(title, 60);
  if (label.empty()) label = shortURL;
  if (label == shortURL) return shortURL;
  return label + " — " + shortURL;
}

QString feedValidationErrorText(const Error& err) {
  if (const auto* video = As<ingest::YouTubeVideoError>(err)) {
    if (video->SuggestedFeedURL.empty()) return gui::tr("YouTube video URL nije feed. Koristite RSS feed kanala.");
    return gui::trf("YouTube video URL nije feed. Koristite feed kanala: %s", video->SuggestedFeedURL);
  }
  if (Is(err, feedparse::ErrNotFeed())) return gui::tr("URL nije RSS/Atom feed.");
  return QString::fromStdString(err.message());
}

}  // namespace tarvo::gui
