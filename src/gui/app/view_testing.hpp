// A view without a window for tests of the logic: every window operation
// does nothing.
#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "gui/app/view.hpp"

namespace tarvo::gui::testing {

class headlessView final : public desktopView {
 public:
  void build() override {}
  void buildInSteps(std::function<void()> then) override { then(); }
  void applyTheme() override {}
  std::chrono::system_clock::time_point nextSeasonChange(std::chrono::system_clock::time_point now) const override {
    return now + std::chrono::hours(24);
  }
  bool windowVisible() const override { return false; }
  void setCloseIntercept(std::function<void()>) override {}
  void stopSidebarSplit() override {}
  Error showError(const QString& title, const Error& err) override {
    return Error((title + QStringLiteral(": ")).toStdString() + err.message(), err);
  }
  void setStatusLine(const QString&) override {}
  void showOutcome(const QString&) override {}
  void holdStatusLine() override {}
  void renderRefreshDisplay() override {}
  void reloadItems() override {}
  void reloadItemsWithScroll(bool) override {}
  bool unreadFilterActive() const override { return false; }
  void refreshNewsRow(int64_t) override {}
  void refreshPreview() override {}
  void clearHoveredLink(int64_t) override {}
  void rebuildGroupRows() override {}
  void pruneFilterRows() override {}
  void updateGroupButtons() override {}
  void refreshSubfilterSelector() override {}
  void rebuildSourceRows() override {}
  void reloadSources() override {}
  void reloadSourcesThen(std::function<void()> then) override {
    if (then) then();
  }
  void refreshUnreadCounts() override {}
  void prewarmFavicons() override {}
  void backgroundFavicons(const httpx::Client&, std::vector<config::Source>) override {}
  void loadSiteIcons(std::vector<config::Source>) override {}
};

}  // namespace tarvo::gui::testing
