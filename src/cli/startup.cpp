// The start-up steps the commands share: settings and filters, with or
// without creating them.
#include <sys/stat.h>

#include <cerrno>

#include "appconfig/config.hpp"
#include "base/filepath.hpp"
#include "base/syserror.hpp"
#include "cli/internal.hpp"
#include "filterstore/store.hpp"

namespace tarvo::cli {

std::string filtersDir(const commonFlags& common) { return filepath::Join(filepath::Dir(common.config), "filters"); }

// The order matters: settings first, then the filter store, and the settings file is saved only
// once the store has taken the legacy groups. A failed import therefore returns before that save.
// The context is checked between steps so that an interrupt stops before the next one begins.
Result<FilterSet> loadFilterSet(const Context& ctx, const commonFlags& common) {
  if (auto st = ctx.Check(); !st) return Fail(st.error());
  auto ensured = appconfig::EnsureContext(ctx, common.config, appconfig::DefaultSettings());
  if (!ensured) return Fail(ensured.error());
  if (auto st = ctx.Check(); !st) return Fail(st.error());
  appconfig::Config cfg = std::move(ensured->Config);
  // Copied, not moved, because cfg is still saved and returned below.
  std::vector<rules::Group> legacy = cfg.LegacyFilters;
  const std::string dir = filtersDir(common);
  auto has = filterstore::HasFilters(dir);
  if (!has) return Fail(has.error());
  // The old rules file is read only when the settings carry no list and the store holds no filter;
  // a missing file just leaves nothing to import.
  if (legacy.empty() && !*has) {
    auto file = rules::Load(common.rules);
    if (file) {
      legacy = std::move(file->Groups);
    } else if (!IsNotExist(file.error())) {
      return Fail(file.error());
    }
  }
  if (auto st = ctx.Check(); !st) return Fail(st.error());
  auto set = filterstore::EnsureContext(ctx, dir, legacy);
  if (!set) return Fail(set.error());
  if (!legacy.empty()) {
    if (auto st = ctx.Check(); !st) return Fail(st.error());
    // Not bound to the context: an interrupt must not cut this write short.
    if (auto st = cfg.Save(common.config); !st) return Fail(st.error());
  }
  if (auto st = ctx.Check(); !st) return Fail(st.error());
  return FilterSet{std::move(*set), std::move(cfg)};
}

Result<rules::Rules> loadRuleSet(const Context& ctx, const commonFlags& common) {
  auto set = loadFilterSet(ctx, common);
  if (!set) return Fail(set.error());
  return std::move(set->Rules);
}

// Reads the same sources as loadFilterSet but only reports errors. Missing settings, a missing
// filters folder and a missing rules file all pass, since a first start has none of them.
Status validateExistingConfig(const commonFlags& common) {
  bool hasLegacyList = false;
  auto cfg = appconfig::Load(common.config);
  if (cfg) {
    hasLegacyList = !cfg->LegacyFilters.empty();
  } else if (!IsNotExist(cfg.error())) {
    return Fail(cfg.error());
  }
  const std::string dir = filtersDir(common);
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      if (auto loaded = filterstore::Load(dir); !loaded) return Fail(loaded.error());
    }
  } else if (errno != ENOENT) {
    return Fail(SysError("stat", dir, errno));
  }
  // Same condition as the import in loadFilterSet: a broken rules file matters only when it would
  // be read. The loaded groups are dropped.
  if (!hasLegacyList) {
    auto has = filterstore::HasFilters(dir);
    if (!has) return Fail(has.error());
    if (!*has) {
      auto file = rules::Load(common.rules);
      if (!file && !IsNotExist(file.error())) return Fail(file.error());
    }
  }
  return {};
}

}  // namespace tarvo::cli
