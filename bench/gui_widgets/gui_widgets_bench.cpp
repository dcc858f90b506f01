// Figures of the custom widgets, offscreen:
//   - binding a 1 MB title to a painted one-line label (SetContent at a
//     news-card width), and the cut itself with the real font measure;
//   - a sidebar drag at 200 moves a second over a window-sized content
//     (toolbar, a recycled list of cards with cut labels, a preview): the
//     relayouts in each second, the handling time of each step that relaid
//     out (layout and the paint it caused), and the relayout alone.
//
//   gui_widgets_bench [--seconds=S]
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench_support.hpp"
#include "gui/theme/app_theme.hpp"
#include "gui/widgets/recycled_list.hpp"
#include "gui/widgets/sidebar_split.hpp"
#include "gui/widgets/source_label.hpp"
#include "gui/widgets/theme_rect.hpp"

namespace {

using namespace tarvo::gui;
using tarvo::bench::median;
using tarvo::bench::percentile;

// Length counts UTF-16 units, so the emoji takes two. Whole phrases are appended, so the result
// may run a little past 1 << 20.
QString megabyteTitle() {
  QString t;
  t.reserve(1 << 20);
  while (t.size() < (1 << 20)) t += QString::fromUtf8("Вести дана: naslov koji nema kraja \xF0\x9F\x98\x80 ");
  return t;
}

// Each of the 50 rounds takes two samples: SetContent on a fresh, already shown label, and
// truncateSourceText on the base text without a widget.
void benchTitle() {
  const QString title = megabyteTitle();
  std::vector<double> bind, cut;
  const QFont font = currentTheme()->Font(TextStyle{true, false, false});
  const textMeasure m = fontMeasure(font);
  for (int i = 0; i < 50; ++i) {
    sourceLabel label;
    label.resize(540, 22);
    label.show();
    const QString text = title + QString::number(i);  // a new text each time, built outside the timing
    QElapsedTimer t;
    t.start();
    label.SetContent(text, true, "foreground");
    bind.push_back(t.nsecsElapsed() / 1e6);
    t.restart();
    // Widths run from 540 to 589, so no two rounds ask for the same cut of the unchanged title.
    const QString shown = truncateSourceText(title, 540 + i, m);
    cut.push_back(t.nsecsElapsed() / 1e6);
    if (shown.size() > 1000) std::printf("unexpected cut length %lld\n", static_cast<long long>(shown.size()));
  }
  std::printf("1 MB title: SetContent at width 540 median %.3f ms, p95 %.3f ms, worst %.3f ms\n", median(bind),
              percentile(bind, 0.95), *std::max_element(bind.begin(), bind.end()));
  std::printf("1 MB title: truncateSourceText alone median %.3f ms, worst %.3f ms\n", median(cut),
              *std::max_element(cut.begin(), cut.end()));
}

// State shared by the widget builders and the drag callbacks. Each sourceLabel made in card() or
// sidebar() registers here and reads frozen through a lambda holding a reference, so the object
// must stay in place while the widgets live.
struct content {
  bool frozen = false;
  std::vector<sourceLabel*> labels;
};

QWidget* card(content& c) {
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(2, 2, 2, 2);
  h->addWidget(new QCheckBox);
  for (int i = 0; i < 3; ++i) {
    auto* l = new sourceLabel([&c] { return c.frozen; });
    c.labels.push_back(l);
    // The first label alone gets stretch, so the row's spare width goes to the title.
    h->addWidget(l, i == 0 ? 1 : 0);
  }
  return row;
}

QWidget* mainArea(content& c) {
  auto* area = new QWidget;
  auto* v = new QVBoxLayout(area);
  auto* toolbar = new QHBoxLayout;
  toolbar->addWidget(new QLineEdit);
  for (int i = 0; i < 8; ++i) toolbar->addWidget(new QPushButton(QString("Dugme %1").arg(i)));
  v->addLayout(toolbar);
  auto* list = new recycledList(recycledListModel{
      [] { return 5000; }, [&c] { return card(c); },
      [](QWidget* row, int index) {
        // The indexes rely on findChildren listing children in the order card() added them: title,
        // source, date. The checkbox is left out by its type.
        auto labels = row->findChildren<sourceLabel*>();
        labels[0]->SetContent(QString("Naslov vesti broj %1 koji je dovoljno dug da bude skraćen").arg(index), true,
                              "foreground");
        labels[1]->SetContent("Izvor vesti", false, "foreground");
        labels[2]->SetContent("05.03.2024 14:07", false, "foreground");
      },
      [] { return 30; }});
  v->addWidget(list, 3);
  auto* preview = new QWidget;
  auto* pv = new QVBoxLayout(preview);
  for (int i = 0; i < 12; ++i) {
    auto* l = new ellipsisLabel(QString("Red pregleda %1 sa nešto teksta koji se skraćuje na širinu").arg(i));
    pv->addWidget(l);
  }
  v->addWidget(modernCard(preview), 2);
  auto* status = new QHBoxLayout;
  status->addWidget(new ellipsisLabel("Status"), 1);
  status->addWidget(new QLabel("v1.0"));
  v->addLayout(status);
  return area;
}

QWidget* sidebar(content& c) {
  return new recycledList(recycledListModel{[] { return 40; },
                                            [&c] {
                                              auto* l = new sourceLabel([&c] { return c.frozen; });
                                              c.labels.push_back(l);
                                              return l;
                                            },
                                            [](QWidget* row, int index) {
                                              // The cast holds because the lambda above returns a
                                              // bare sourceLabel as the row, unlike card(), which
                                              // wraps its labels in a container.
                                              static_cast<sourceLabel*>(row)->SetContent(
                                                  QString("Filter ili izvor broj %1").arg(index), false, "foreground");
                                            },
                                            [] { return 26; }});
}

// Sends one synthetic mouse event and returns after it is handled. The local point is derived from
// the global x at each call, so both agree even after the divider has moved. A move passes
// NoButton with LeftButton held; a release passes the reverse.
void move(QWidget* divider, double globalX, Qt::MouseButtons buttons, QEvent::Type type, Qt::MouseButton button) {
  const QPointF global(globalX, divider->mapToGlobal(QPoint(0, 100)).y());
  const QPointF local = divider->mapFromGlobal(global);
  QMouseEvent e(type, local, local, global, button, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(divider, &e);
}

void benchDrag(double seconds) {
  // Declared before split, so it is still alive while split is being destroyed.
  content c;
  sidebarSplit split(sidebar(c), mainArea(c));
  split.OnDragStart = [&] { c.frozen = true; };
  split.OnDragEnd = [&] {
    // Cleared first, so the labels' lambdas already answer false while recut() runs.
    c.frozen = false;
    for (sourceLabel* l : c.labels) l->recut();
  };
  split.resize(1220, 840);
  split.show();
  for (int i = 0; i < 20; ++i) QApplication::processEvents();

  // The relayout alone: offsets alternating between two values, with the
  // labels frozen as during a drag and not.
  std::vector<double> relayout, relayoutCut, paint;
  for (int i = 0; i < 400; ++i) {
    // The flag flips every two rounds and the offset every round, so each state is timed at both
    // offsets: rounds 0 and 1 are frozen at 0.30 and 0.26, rounds 2 and 3 unfrozen at the same
    // two.
    c.frozen = (i / 2) % 2 == 0;
    QElapsedTimer t;
    t.start();
    split.SetOffset(i % 2 == 0 ? 0.30 : 0.26);
    (c.frozen ? relayout : relayoutCut).push_back(t.nsecsElapsed() / 1e6);
    // Gives 50 paint samples, all with frozen set and offset 0.30. repaint() paints at once, so
    // the timer covers the painting.
    if (i % 8 == 0) {
      t.restart();
      split.repaint();
      paint.push_back(t.nsecsElapsed() / 1e6);
    }
  }
  c.frozen = false;

  sidebarDivider* d = split.divider();
  double x = d->mapToGlobal(QPoint(6, 0)).x();
  move(d, x, Qt::LeftButton, QEvent::MouseButtonPress, Qt::LeftButton);
  std::vector<double> steps;  // handling time of each step that relaid out
  std::vector<int> perSecond;
  QElapsedTimer clock;
  clock.start();
  const qint64 total = static_cast<qint64>(seconds * 1e9);
  qint64 nextMove = 0, secondStart = 0;
  uint64_t secondLayouts = split.layoutCount();
  int moves = 0;
  while (clock.nsecsElapsed() < total) {
    const qint64 now = clock.nsecsElapsed();
    if (now - secondStart >= 1000000000) {
      perSecond.push_back(static_cast<int>(split.layoutCount() - secondLayouts));
      secondLayouts = split.layoutCount();
      // Advancing by exactly one second, not to now, keeps a late pass from shifting the later
      // boundaries.
      secondStart += 1000000000;
    }
    // Compared after the events are handled: a pass without a relayout is left out of steps, or
    // idle passes would pull the median toward zero.
    const uint64_t before = split.layoutCount();
    QElapsedTimer t;
    t.start();
    if (now >= nextMove) {
      // 200 moves a second, sweeping 300 px right and back.
      x += (moves / 300) % 2 == 0 ? 1 : -1;
      // Moves 0 to 299 add a pixel each and 300 to 599 take it back, so a round trip is 600 moves,
      // or 3 s on schedule.
      ++moves;
      move(d, x, Qt::LeftButton, QEvent::MouseMove, Qt::NoButton);
      // 5 ms is added to the planned time, not to now: after a slow step the overdue moves follow
      // one per pass until the schedule is met.
      nextMove += 5000000;
    }
    QApplication::processEvents(QEventLoop::AllEvents);
    if (split.layoutCount() != before) steps.push_back(t.nsecsElapsed() / 1e6);
  }
  // Sent after the loop, so what OnDragEnd costs is not in steps.
  move(d, x, Qt::NoButton, QEvent::MouseButtonRelease, Qt::LeftButton);
  std::printf("sidebar drag: %d moves in %.1f s (%.0f a second)\n", moves, seconds, moves / seconds);
  std::printf("  relayouts per second:");
  for (int n : perSecond) std::printf(" %d", n);
  // A run shorter than a second leaves perSecond empty, and max_element would then return end(),
  // which must not be dereferenced.
  std::printf("  (max %d)\n", perSecond.empty() ? 0 : *std::max_element(perSecond.begin(), perSecond.end()));
  std::printf("  step with relayout and its paint: median %.3f ms, p95 %.3f ms, worst %.3f ms (%zu steps)\n",
              median(steps), percentile(steps, 0.95), steps.empty() ? 0 : *std::max_element(steps.begin(), steps.end()),
              steps.size());
  std::printf("  relayout alone (SetOffset), labels frozen: median %.3f ms, p95 %.3f ms, worst %.3f ms\n",
              median(relayout), percentile(relayout, 0.95), *std::max_element(relayout.begin(), relayout.end()));
  std::printf("  relayout alone, labels re-cut: median %.3f ms, p95 %.3f ms\n", median(relayoutCut),
              percentile(relayoutCut, 0.95));
  std::printf("  full repaint of the split: median %.3f ms, p95 %.3f ms\n", median(paint), percentile(paint, 0.95));
}

}  // namespace

int main(int argc, char** argv) {
  // Has to precede QApplication, which picks its platform plugin on construction. A value already
  // set is kept.
  if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  double seconds = 3;
  if (!tarvo::bench::parseFlags(argc, argv, {tarvo::bench::doubleFlag("--seconds=", seconds)})) return 2;
  QApplication app(argc, argv);
  // Comes before benchTitle(), which takes its font from currentTheme().
  applyTheme(true, 1, "tarvo");
  benchTitle();
  benchDrag(seconds);
  return 0;
}
