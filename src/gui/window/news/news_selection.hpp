// Selection in the news list: tap counting, the arrow-key filter and the
// read mark. The operations themselves are the news pane's (newsPane,
// news_pane_selection.cpp).
#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>

class QAbstractScrollArea;
class QKeyEvent;

namespace tarvo::gui {

class desktop;
class desktopWindow;
struct newsWindowState;

// Taps on news cards: a second tap on the same item at most 450 ms after
// the first (450 ms itself still counts) is a double tap, which resets the
// record so that a third tap counts as a first one. Our own clock, not
// Qt's double-click interval: every press reaches the counter.
class newsTapCounter {
 public:
  static constexpr std::chrono::milliseconds kDoubleTapGap{450};

  explicit newsTapCounter(newsWindowState& state) : state_(state) {}
  // Records a tap on `id` at `now`; true when it completes a double tap.
  bool tap(int64_t id, std::chrono::steady_clock::time_point now);

 private:
  newsWindowState& state_;
};

// The news list's arrow keys: Up and Down move the selection (nothing
// without one), Left and Right do nothing. Installed on the list and its
// viewport, it sees the keys before QAbstractScrollArea scrolls on them.
class newsKeyFilter : public QObject {
  Q_OBJECT

 public:
  newsKeyFilter(desktopWindow& w, QObject* parent) : QObject(parent), w_(w) {}
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  desktopWindow& w_;
};

// The news list's key step: Up and Down go to handleNewsKey; true for the
// four arrow keys, which the list must not scroll on.
bool newsListKey(desktopWindow& w, QKeyEvent* key);

// Installs a newsKeyFilter on the list and its viewport (and newsListKey as
// the key hook of a recycled-row list, which also sees its rows' keys); it
// lives as long as the list.
void installNewsKeyFilter(desktopWindow& w, QAbstractScrollArea* list);

}  // namespace tarvo::gui
