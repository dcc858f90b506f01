#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>

#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/main_window.hpp"
#include "gui/app/record_access.hpp"

namespace tarvo::gui {
namespace {

// The notices open without a nested event loop (these calls return at
// once), window-modal over the main window, in plain text.
TEST(SourceGuard, NoticesWhileAChangeIsPendingOrARefreshRuns) {
  setLanguage("en");
  mainWindow w;
  desktop d(nullptr, desktopFiles{}, appconfig::Config{}, nullptr);
  desktopWindow& view = attachWindow(d);
  view.window = &w;
  auto boxes = [&w] { return w.findChildren<QMessageBox*>(); };

  EXPECT_FALSE(view.sources.sourceMutationBlocked());
  EXPECT_TRUE(view.sources.sourcesMutable());
  EXPECT_TRUE(boxes().empty());

  writable(d).sourceTree.sourceMutationPending = 1;
  EXPECT_TRUE(view.sources.sourceMutationBlocked());
  ASSERT_EQ(boxes().size(), 1);
  QMessageBox* box = boxes().front();
  EXPECT_EQ(box->windowTitle(), QStringLiteral("Source edit in progress"));
  EXPECT_EQ(box->text(), QStringLiteral("Wait for the source edit to finish."));
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  box->accept();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(boxes().empty());

  EXPECT_FALSE(view.sources.sourcesMutable());  // pending: the same notice
  writable(d).sourceTree.sourceMutationPending = 0;
  writable(d).refresh.refreshCancel = CancelFunc();
  EXPECT_FALSE(view.sources.sourcesMutable());
  bool refreshNotice = false;
  for (QMessageBox* b : boxes()) refreshNotice |= b->windowTitle() == QStringLiteral("Refresh in progress");
  EXPECT_TRUE(refreshNotice);
  setLanguage("sr");
}

}  // namespace
}  // namespace tarvo::gui
