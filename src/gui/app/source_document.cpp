// The one way the window reads "sources.yaml": under sourceMu, repaired on
// read.
#include <sys/stat.h>

#include "base/syserror.hpp"
#include "gui/app/desktop.hpp"

namespace tarvo::gui {

Result<config::Document> desktop::readSourceDocument() {
  auto loaded = config::LoadDocumentWithRepair(sourcesPath);
  if (!loaded) {
    if (IsNotExist(loaded.error())) return config::Document{};
    return Fail(loaded.error());
  }
  if (loaded->Repaired) {
    if (auto st = loaded->Doc.Save(sourcesPath); !st) return Fail(st.error());
  }
  return std::move(loaded->Doc);
}

Result<config::Document> desktop::loadSourceDocument() {
  std::lock_guard lock(sourceMu);
  return readSourceDocument();
}

void desktop::repairSourceIDs() {
  struct stat st {};
  if (::stat(sourcesPath.c_str(), &st) != 0) return;
  bool saved = false;
  {
    std::lock_guard lock(sourceMu);
    auto loaded = config::LoadDocumentWithRepair(sourcesPath);
    if (loaded && loaded->Repaired) saved = loaded->Doc.Save(sourcesPath).has_value();
  }
  // Failures are left to the next read of the file, which reports them.
  if (saved) reloadSources();
}

Status desktop::reconcileFeedData(const Context&) {
  // The stored feeds are not reconciled with the configured sources yet.
  return {};
}

}  // namespace tarvo::gui
