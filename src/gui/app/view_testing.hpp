// A view without a window for tests of the logic: it records the notices
// and calls the logic sends it, in order, and otherwise does nothing.
#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gui/app/view.hpp"

namespace tarvo::gui::testing {

class recordingView final : public desktopView {
 public:
  // Each call by name ("itemsChanged", "countsChanged", ...); a few carry
  // their argument after a colon ("showOutcome:<text>", "showError:<title>").
  std::vector<std::string> calls;
  // Called after each record (the name as recorded).
  std::function<void(const std::string&)> onCall;
  // What the window's status line would show now.
  QString statusLine;
  // What a reload of the list does beyond its record (for example the
  // record's own reloadNews); none: nothing.
  std::function<void(bool toTop)> reload;

  // How many times `name` was recorded since clear().
  int count(std::string_view name) const {
    int n = 0;
    for (const std::string& c : calls) n += c == name;
    return n;
  }
  void clear() { calls.clear(); }

  void build() override { note("build"); }
  void buildInSteps(std::function<void()> then) override {
    note("buildInSteps");
    then();
  }
  void applyTheme() override { note("applyTheme"); }
  std::chrono::system_clock::time_point nextSeasonChange(std::chrono::system_clock::time_point now) const override {
    return now + std::chrono::hours(24);
  }
  bool windowVisible() const override { return false; }
  void setCloseIntercept(std::function<void()>) override {}
  void stopSidebarSplit() override {}
  Error showError(const QString& title, const Error& err) override {
    statusLine = title + QStringLiteral(": ") + QString::fromStdString(err.message());
    note("showError:" + title.toStdString());
    return Error(statusLine.toStdString(), err);
  }
  void setStatusLine(const QString& text) override {
    statusLine = text;
    note("setStatusLine:" + text.toStdString());
  }
  void showOutcome(const QString& text) override {
    statusLine = text;
    note("showOutcome:" + text.toStdString());
  }
  void holdStatusLine() override { note("holdStatusLine"); }
  void renderRefreshDisplay() override { note("renderRefreshDisplay"); }
  void itemsChanged(bool) override { note("itemsChanged"); }
  void countsChanged() override { note("countsChanged"); }
  void navigationChanged(bool sourceSelection) override {
    note(sourceSelection ? "navigationChanged:sources" : "navigationChanged");
  }
  void sourcesChanged() override { note("sourcesChanged"); }
  void reloadItems() override { reloadItemsWithScroll(true); }
  void reloadItemsWithScroll(bool toTop) override {
    note("reloadItems");
    if (reload) reload(toTop);
  }
  void redrawNewsRow(int64_t) override { note("redrawNewsRow"); }
  void refreshPreview() override { note("refreshPreview"); }
  void clearHoveredLink(int64_t) override { note("clearHoveredLink"); }
  void unreadCountsChanged(const std::vector<int64_t>&) override { note("unreadCountsChanged"); }
  void feedErrorsLoaded() override { note("feedErrorsLoaded"); }
  void siteIconsChanged() override { note("siteIconsChanged"); }

 private:
  void note(std::string name) {
    calls.push_back(name);
    if (onCall) onCall(calls.back());
  }
};

}  // namespace tarvo::gui::testing
