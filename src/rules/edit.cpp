// Copy-on-write editing of a rule set and lookups by filter key.
#include <fmt/format.h>

#include <string>
#include <string_view>

#include "base/quote.hpp"
#include "rules/internal.hpp"
#include "rules/rules.hpp"
#include "text/text.hpp"

namespace tarvo::rules {

namespace {

// Compares exactly, so Add and Update pass a key that normalizeGroup has already been through.
bool hasKey(const std::vector<Group>& groups, std::string_view key) {
  for (const Group& g : groups) {
    if (g.Key == key) return true;
  }
  return false;
}

Error notFound(std::string_view key) { return Error(fmt::format("group {} not found", quote(key))); }
Error exists(std::string_view key) { return Error(fmt::format("group {} already exists", quote(key))); }

}  // namespace

// Works on a copy and tests the normalised key, so a group with only the label "Sport" clashes
// with an existing "sport". Groups is untouched until both checks pass.
Result<Group> Rules::Add(const Group& group) {
  Group g = group;
  if (auto st = normalizeGroup(g); !st) return Fail(st.error());
  if (hasKey(Groups, g.Key)) return Fail(exists(g.Key));
  Groups.push_back(g);
  // `index` is built from Groups, so it has to be rebuilt after each change to them.
  index = buildIndex(Groups);
  return g;
}

// Looks the key up before normalising, so an unknown key is reported as such even when the new
// group is invalid too.
Result<Group> Rules::Update(std::string_view key, const Group& group) {
  std::size_t at = Groups.size();
  for (std::size_t i = 0; i < Groups.size(); ++i) {
    if (Groups[i].Key == key) {
      at = i;
      break;
    }
  }
  if (at == Groups.size()) return Fail(notFound(key));
  Group g = group;
  if (text::IsBlank(g.Key)) g.Key = std::string(key);
  if (auto st = normalizeGroup(g); !st) return Fail(st.error());
  // A group may keep its own key; only a key held by another group is a clash.
  if (g.Key != key && hasKey(Groups, g.Key)) return Fail(exists(g.Key));
  Groups[at] = g;
  index = buildIndex(Groups);
  return g;
}

Status Rules::Remove(std::string_view key) {
  for (auto it = Groups.begin(); it != Groups.end(); ++it) {
    if (it->Key == key) {
      // Erasing invalidates `it`, so the function returns without going on with the loop.
      Groups.erase(it);
      index = buildIndex(Groups);
      return {};
    }
  }
  return Fail(notFound(key));
}

std::optional<Group> Rules::Find(std::string_view key) const {
  for (const Group& g : Groups) {
    if (g.Key == key) return g;
  }
  return std::nullopt;
}

std::optional<Subfilter> Group::FindSubfilter(std::string_view key) const {
  for (const Subfilter& s : Subfilters) {
    if (s.Key == key) return s;
  }
  return std::nullopt;
}

std::optional<SubfilterRef> Rules::FindSubfilter(std::string_view key) const {
  std::size_t slash = key.rfind('/');
  // Both parts must be non-empty: "sport/" and "/sport" name nothing.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == key.size()) return std::nullopt;
  std::string_view groupKey = key.substr(0, slash);
  for (const Group& g : Groups) {
    if (g.Key != groupKey) continue;
    // The first group with the key decides.
    auto s = g.FindSubfilter(key.substr(slash + 1));
    if (!s) return std::nullopt;
    return SubfilterRef{g, std::move(*s)};
  }
  return std::nullopt;
}

// Tries the whole text as a group key first and splits it at its last slash only if no group has
// it.
std::optional<FilterRef> Rules::ResolveFilterKey(std::string_view key) const {
  if (auto g = Find(key)) return FilterRef{std::move(*g), std::nullopt};
  if (auto ref = FindSubfilter(key)) return FilterRef{std::move(ref->group), std::move(ref->subfilter)};
  return std::nullopt;
}

}  // namespace tarvo::rules
