// The wrapping label on long texts, offscreen on the UI thread: for each
// shape (prose, one run without a break opportunity, words joined by
// no-break spaces) and length, the time to open a label in a 500 px pane
// (built, laid out and painted), to follow a width step of the pane to a
// width it had not had (laid out and painted again), and heightForWidth(300) on a new label; and the
// same in a scroll area for a label that lays all of its text out (as the
// preview's body does). Budgets: a label opens in 100 ms and follows a
// step in 50 ms. Then the whole text's view ("Show full content"): its
// layout for 500 px and for each width step, as its worker makes them (no
// frame budget: it runs off the UI thread, the old lines shown meanwhile).
//
//   long_text_bench [--shape=prose|run|nbsp] [--length=N] [--steps=N] [--boxes|--full]
// (--boxes: only the question box and the line entry; --full: only the
// whole text's view)
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "gui/widgets/box_text.hpp"
#include "gui/widgets/wrap_label.hpp"
#include "gui/window/news/preview_full_text.hpp"

namespace {

using tarvo::gui::wrapLabel;

constexpr double kOpenBudget = 100;
constexpr double kStepBudget = 50;

QString shaped(const std::string& shape, qsizetype length) {
  QString out;
  out.reserve(length + 16);
  static const QString words[] = {"Skupština", "je", "usvojila", "amandmane", "na", "zakon", "o", "budžetu",
                                  "posle", "rasprave", "koja", "je", "trajala", "do", "ponoći."};
  std::size_t k = 0;
  while (out.size() < length) {
    if (shape == "run") {
      out += QChar(u'a' + static_cast<char16_t>(k % 26));
    } else {
      if (!out.isEmpty()) out += shape == "nbsp" ? QChar(QChar::Nbsp) : QChar(u' ');
      out += words[k % std::size(words)];
    }
    ++k;
  }
  out.truncate(length);
  return out;
}

// Each label in a scroll area lays all its text out; the old label had no
// such setting and laid all out anyway.
template <class Label>
void scrolled(Label& label) {
  if constexpr (requires { label.setScrolled(true); }) label.setScrolled(true);
}

double since(const QElapsedTimer& t) { return t.nsecsElapsed() / 1e6; }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct figures {
  double open = 0;
  std::vector<double> steps;
  double hfw = 0;
};

// A pane of `width` holding the label over a stretch (a box's or dialog's
// label), or a scroll area holding it (the preview).
figures measure(const QString& text, bool inScroll, int stepsWanted) {
  figures out;
  {
    wrapLabel probe(text);
    QElapsedTimer t;
    t.start();
    (void)probe.heightForWidth(300);
    out.hfw = since(t);
  }
  QWidget pane;
  pane.resize(500, 600);
  auto* column = new QVBoxLayout(&pane);
  QWidget* content = &pane;
  QScrollArea* scroll = nullptr;
  if (inScroll) {
    scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    column->addWidget(scroll);
    content = new QWidget;
    new QVBoxLayout(content);
  }
  QElapsedTimer t;
  t.start();
  auto* label = new wrapLabel(text);
  if (inScroll) scrolled(*label);
  content->layout()->addWidget(label);
  if (inScroll) {
    static_cast<QVBoxLayout*>(content->layout())->addStretch();
    scroll->setWidget(content);
  } else {
    column->addStretch();
  }
  pane.show();
  QApplication::processEvents();
  pane.repaint();
  out.open = since(t);
  QElapsedTimer total;
  total.start();
  for (int k = 0; k < stepsWanted && total.elapsed() < 20000; ++k) {
    t.restart();
    pane.resize(500 - 9 * (k + 1), 600);  // a width not laid out before
    QApplication::processEvents();
    pane.repaint();
    out.steps.push_back(since(t));
  }
  return out;
}

// The whole text's layout at 500 px, then at each width step.
figures measureFull(const QString& text, int stepsWanted) {
  figures out;
  const QString font = QApplication::font().toString();
  const std::atomic<bool> never{false};
  QElapsedTimer t;
  t.start();
  (void)tarvo::gui::layOutPreviewText(text, font, 500, never);
  out.open = since(t);
  QElapsedTimer total;
  total.start();
  for (int k = 0; k < stepsWanted && total.elapsed() < 20000; ++k) {
    t.restart();
    (void)tarvo::gui::layOutPreviewText(text, font, 500 - 9 * (k + 1), never);
    out.steps.push_back(since(t));
  }
  return out;
}

const char* verdict(double value, double budget) { return value <= budget ? "" : " over"; }

// A question box on a name of one run and a line entry holding it, as the
// deletion and the source editor show them: opened and painted.
void measureBoxes(qsizetype length) {
  const QString name = shaped("run", length);
  QElapsedTimer t;
  t.start();
  {
    QMessageBox box;
    box.setIcon(QMessageBox::Question);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    tarvo::gui::setBoxText(&box, "Delete source \"" + name + "\" and all of its saved news?");
    const double set = since(t);
    box.open();
    QApplication::processEvents();
    box.repaint();
    const double open = since(t);
    std::printf("%-6s %8lld %-7s %10.1f%-5s %10s %10s      (text set %.1f ms; a box has a fixed size)\n", "box",
                static_cast<long long>(length), "alone", open, verdict(open, kOpenBudget), "-", "", set);
  }
  // The entry made on the whole name (as the source editor did: made so,
  // it holds more than its maxLength) and given only what it holds (as it
  // does now).
  for (const bool whole : {true, false}) {
    t.restart();
    QLineEdit entry(whole ? name : name.left(QLineEdit().maxLength()));
    entry.show();
    QApplication::processEvents();
    entry.repaint();
    const double open = since(t);
    t.restart();
    entry.resize(entry.width() - 40, entry.height());
    QApplication::processEvents();
    entry.repaint();
    std::printf("%-6s %8lld %-7s %10.1f%-5s %10.1f\n", "entry", static_cast<long long>(length), whole ? "whole" : "held",
                open, verdict(open, kOpenBudget), since(t));
  }
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  std::vector<std::string> shapes = {"prose", "run", "nbsp"};
  std::vector<qsizetype> lengths = {2000, 20000, 200000};
  int steps = 5;
  bool labels = true;
  bool full = false;  // only the whole text's view
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    if (a.rfind("--shape=", 0) == 0) shapes = {a.substr(8)};
    if (a.rfind("--length=", 0) == 0) lengths = {std::stoll(a.substr(9))};
    if (a.rfind("--steps=", 0) == 0) steps = std::stoi(a.substr(8));
    if (a == "--boxes") labels = false;
    if (a == "--full") full = true;
  }
  {
    // Fonts, the style and the platform's first use, outside the figures.
    QMessageBox box;
    tarvo::gui::setBoxText(&box, shaped("prose", 200));
    box.show();
    wrapLabel label(shaped("prose", 200));
    label.show();
    QApplication::processEvents();
    (void)label.heightForWidth(300);
  }
  std::printf("%-6s %8s %-7s %10s %10s %10s %12s\n", "shape", "length", "place", "open ms", "step med", "step max",
              "hfw(300) ms");
  for (const std::string& shape : labels ? shapes : std::vector<std::string>{}) {
    for (const qsizetype length : lengths) {
      const QString text = shaped(shape, length);
      for (const bool inScroll : full ? std::vector<bool>{} : std::vector<bool>{false, true}) {
        const figures f = measure(text, inScroll, steps);
        const double worst = f.steps.empty() ? 0 : *std::max_element(f.steps.begin(), f.steps.end());
        std::printf("%-6s %8lld %-7s %10.1f%-5s %10.1f %10.1f%-5s %8.1f\n", shape.c_str(),
                    static_cast<long long>(length), inScroll ? "scroll" : "pane", f.open,
                    verdict(f.open, kOpenBudget), median(f.steps), worst, verdict(worst, kStepBudget), f.hfw);
        std::fflush(stdout);
      }
      const figures f = measureFull(text, steps);
      const double worst = f.steps.empty() ? 0 : *std::max_element(f.steps.begin(), f.steps.end());
      std::printf("%-6s %8lld %-7s %10.1f%-5s %10.1f %10.1f%-5s %8s\n", shape.c_str(), static_cast<long long>(length),
                  "full", f.open, "", median(f.steps), worst, "", "-");
      std::fflush(stdout);
    }
  }
  for (const qsizetype length : full ? std::vector<qsizetype>{} : lengths) measureBoxes(length);
  return 0;
}
