// Timings of the preview on the UI thread, printed: tap to the text and to
// the image painted, bodies shown and resized, the long body expanded.
//   tools/bench.sh preview_figures [--gtest_filter=PreviewFigures.Expanding]
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "gui/window/desktop_window.hpp"
#include "gui/window/news/preview.hpp"
#include "gui/window/news/preview_full_text.hpp"
#include "httpx/loopback_testing.hpp"
#include "imageutil/images_testing.hpp"
#include "gui/window/news/preview_testing.hpp"
#include "gui/window/news/preview_text.hpp"
#include "gui/app/record_access.hpp"

namespace tarvo::gui {
namespace {

using testing::previewFixture;

// The fixture's helpers carry the measuring: a test starts a QElapsedTimer, triggers a change,
// lets events run until the pane shows it, and reads the time through painted(). The samples go
// into vectors that pct() reduces to the printed figures.
class PreviewFigures : public previewFixture {
 protected:
  // Milliseconds since t, after the pane painted.
  double painted(QElapsedTimer& t) {
    (void)pane_->grab();
    // grab() renders the pane synchronously, so the reading includes the painting without waiting
    // for a paint event. The timer is not restarted: a second call on the same timer still counts
    // from its start.
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
  }
  // The text is plain ASCII, so the byte count is also the number of code points. The sentence has
  // 57 bytes: for 3000, 53 repeats give 3021 bytes, which resize() cuts to 3000.
  static std::string body(std::size_t bytes) {
    const std::string sentence = "Lorem ipsum dolor sit amet, consectetur adipiscing elit. ";
    std::string b;
    // The loop overshoots by less than one sentence, so this reserve covers every append.
    b.reserve(bytes + sentence.size());
    while (b.size() < bytes) b += sentence;
    b.resize(bytes);
    return b;
  }
  // Runs events until `done`, waking at once for each event: QTest::qWaitFor
  // sleeps 10 ms between its checks, which would dominate the figures.
  static bool pumpUntil(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    // WaitForMoreEvents blocks until something arrives; without this timer a quiet loop would
    // check neither `done` nor the time limit again.
    QTimer wake;  // bounds each wait
    wake.start(5);
    while (!done()) {
      if (t.elapsed() > ms) return false;
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
  }
  // Takes a copy, so sorting leaves the caller's samples in order. The rank is rounded down: with
  // 200 samples, p95 is index 189 (0.95 * 199 = 189.05) and p = 1.0 is index 199, the maximum. The
  // vector must not be empty, as the index is built from size() - 1.
  static double pct(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
  }
};

TEST_F(PreviewFigures, TapToPreviewPainted) {
  for (int i = 0; i < 200; ++i) {
    database::FeedItem it;
    it.Title = "Item " + std::to_string(i);
    it.FeedTitle = "Source";
    it.PublishedAt = "2026-01-02T03:04:05Z";
    it.Content = body(3000);
    writable(*d_).news.newsItems.push_back(store(it));
  }
  std::vector<double> ms;
  for (int round = 0; round < 200; ++round) {
    const auto& item = d_->news.newsItems[static_cast<std::size_t>(round)];
    const QString title = QString::fromStdString(item.Title);
    QElapsedTimer t;
    t.start();
    w_->news.handleNewsTap(item.ID, nullptr);
    // The titles differ per item, so the preview of the previous round cannot end this wait.
    ASSERT_TRUE(pumpUntil([&] { return !paneTexts().isEmpty() && paneTexts().front() == title; }));
    ms.push_back(painted(t));
    // Runs pending events between rounds, outside any measured span.
    QTest::qWait(1);
  }
  std::printf("tap to preview painted: p50 %.2f ms, p95 %.2f ms, max %.2f ms (%zu taps)\n", pct(ms, 0.5),
              pct(ms, 0.95), pct(ms, 1.0), ms.size());
}

// The same with an image per item from a loopback server: tap to the text
// painted, and tap to the image painted (download, decode and fit on the
// worker, the pixmap on the UI thread).
TEST_F(PreviewFigures, TapToPreviewWithImagePainted) {
  httpx::testing::LoopbackServer server;
  const std::string png = imageutil::testing::PNG(1200, 675);
  server.Server().Get(R"(/img/(\d+))", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(png, "image/png");
  });
  server.Start();
  d_->testDialer = std::make_shared<httpx::testing::LoopbackDialer>();
  d_->settings.loadImages = true;
  d_->imageClient = d_->newImageClient();
  for (int i = 0; i < 100; ++i) {
    database::FeedItem it;
    it.Title = "Item " + std::to_string(i);
    it.FeedTitle = "Source";
    it.PublishedAt = "2026-01-02T03:04:05Z";
    it.Content = body(3000);
    // Each item gets its own URL, although the route answers every number with the same PNG.
    it.ImageURL = server.URL("/img/" + std::to_string(i), "images.test");
    writable(*d_).news.newsItems.push_back(store(it));
  }
  std::vector<double> text, image, ui;
  for (const auto& item : d_->news.newsItems) {
    const QString title = QString::fromStdString(item.Title);
    QElapsedTimer t;
    t.start();
    w_->news.handleNewsTap(item.ID, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !paneTexts().isEmpty() && paneTexts().front() == title; }));
    // Sampled before the wait for the image; t keeps running, so the image figure below counts
    // from the same tap and includes this first grab.
    text.push_back(painted(t));
    auto* view = qobject_cast<previewImageView*>(w_->news.ui.previewImage.data());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !view->pixmap().isNull(); }));
    image.push_back(painted(t));
    // The UI thread's own part: the pixmap and a paint of the pane.
    QElapsedTimer u;
    u.start();
    // Setting the pixmap the view already holds leaves download and decoding out of this figure.
    view->setPixmap(view->pixmap());
    ui.push_back(painted(u));
    QTest::qWait(1);
  }
  std::printf("tap to preview with image: text painted p50 %.2f p95 %.2f ms; image painted p50 %.2f p95 %.2f max %.2f ms; "
              "image repaint on the UI thread p50 %.2f ms (%zu taps)\n",
              pct(text, 0.5), pct(text, 0.95), pct(image, 0.5), pct(image, 0.95), pct(image, 1.0), pct(ui, 0.5),
              text.size());
}

TEST_F(PreviewFigures, UITimeOfBodies) {
  database::FeedItem item;
  item.Title = "Body";
  item.FeedTitle = "Source";
  for (std::size_t cps : {std::size_t{2000}, std::size_t{20000}}) {
    // Formatted and cut once, outside the timers, so the 15 rounds measure only showing and
    // resizing.
    const previewBodyText b = cutPreviewBody(formatPreviewText(body(cps)));
    std::vector<double> show, resize;
    for (int i = 0; i < 15; ++i) {
      QElapsedTimer t;
      t.start();
      w_->news.showPreviewItem(b, item);
      show.push_back(painted(t));
      t.restart();
      // The width alternates, 520 on even rounds and 420 on odd ones, so each round after the
      // first is a real change of width that the text must be laid out for.
      pane_->resize(i % 2 ? 420 : 520, 600);
      QApplication::processEvents();
      resize.push_back(painted(t));
    }
    std::printf("body of %zu code points: shown and painted p50 %.2f ms max %.2f ms; resize p50 %.2f ms max %.2f ms\n",
                cps, pct(show, 0.5), pct(show, 1.0), pct(resize, 0.5), pct(resize, 1.0));
  }
}

TEST_F(PreviewFigures, Expanding) {
  database::FeedItem item;
  item.Title = "Long";
  // 1,048,576 and 15,728,640 bytes.
  for (std::size_t bytes : {std::size_t{1} << 20, std::size_t{15} << 20}) {
    QElapsedTimer prep;
    prep.start();
    const previewBodyText b = cutPreviewBody(formatPreviewText(body(bytes)));
    const double worker = static_cast<double>(prep.nsecsElapsed()) / 1e6;
    QElapsedTimer t;
    t.start();
    w_->news.showPreviewItem(b, item);
    const double shown = painted(t);
    auto buttons = w_->news.ui.previewBox->findChildren<QPushButton*>();
    // Also guards the front() below, which needs a button to click.
    ASSERT_EQ(buttons.size(), 1);
    t.restart();
    // The longest the event loop went without a turn, by a 4 ms timer.
    QElapsedTimer since;
    double longest = 0;
    QTimer probe;
    probe.setInterval(4);
    QObject::connect(&probe, &QTimer::timeout, [&] {
      longest = std::max(longest, static_cast<double>(since.nsecsElapsed()) / 1e6);
      since.restart();
    });
    // Started before the probe, so the first gap has a valid start and includes the click() call,
    // during which no timer can fire.
    since.start();
    probe.start();
    buttons.front()->click();
    const double click = static_cast<double>(t.nsecsElapsed()) / 1e6;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !w_->news.ui.previewBox->findChildren<previewFullText*>().isEmpty(); }, 60000));
    // Gives the probe turns to record the gap that ended with the expanded view. The wait runs on
    // t, so it is part of the click-to-painted figure.
    QTest::qWait(20);
    const double expand = painted(t);
    // The grab just above ran without a turn of the event loop and the probe stops before the next
    // one, so `longest` does not include that paint.
    probe.stop();
    const double shownView = longest;
    t.restart();
    pane_->resize(520, 600);
    QApplication::processEvents();
    const double resize = painted(t);
    // Back to 420, so that the next resize to 520, in the second round or after the loop, changes
    // the width again.
    pane_->resize(420, 600);
    QApplication::processEvents();
    std::printf("%zu bytes: worker (reflow, cut, conversion) %.1f ms; cut shown %.1f ms; expand: click %.1f ms, "
                "longest UI block %.1f ms, click to painted %.1f ms; resize %.1f ms\n",
                bytes, worker, shown, click, shownView, expand, resize);
  }
  // The old way, for comparison: the whole 1 MB in one wrapped label.
  const QString whole = QString::fromStdString(formatPreviewText(body(std::size_t{1} << 20)));
  QElapsedTimer t;
  t.start();
  auto* label = new QLabel;
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setText(whole);
  // Adding the label to the layout makes it a child of previewBox, which then owns it.
  w_->news.ui.previewBox->layout()->addWidget(label);
  QApplication::processEvents();
  const double once = painted(t);
  t.restart();
  pane_->resize(520, 600);
  QApplication::processEvents();
  std::printf("1 MiB in one wrapped label: shown %.1f ms; resize %.1f ms\n", once, painted(t));
}

}  // namespace
}  // namespace tarvo::gui
