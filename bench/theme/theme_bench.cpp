// Figures of the interface language and the application theme: one tr call
// per language case, and applyTheme over a window of 300 widgets including
// the palette and font change reaching every widget.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <memory>
#include <vector>

#include "gui/app/settings/language.hpp"
#include "gui/theme/app_theme.hpp"

namespace {

using tarvo::gui::applyTheme;
using tarvo::gui::setLanguage;
using tarvo::gui::tr;

void BM_TrSerbian(benchmark::State& state) {
  setLanguage("sr");
  for (auto _ : state) benchmark::DoNotOptimize(tr("Osvežavanje završeno · novih: %d · grešaka: %d"));
}
BENCHMARK(BM_TrSerbian);

void BM_TrEnglish(benchmark::State& state) {
  setLanguage("en");
  for (auto _ : state) benchmark::DoNotOptimize(tr("Osvežavanje završeno · novih: %d · grešaka: %d"));
  setLanguage("sr");
}
BENCHMARK(BM_TrEnglish);

void BM_TrEnglishNotAKey(benchmark::State& state) {
  setLanguage("en");
  for (auto _ : state) benchmark::DoNotOptimize(tr("Ovo nije ključ tabele prevoda"));
  setLanguage("sr");
}
BENCHMARK(BM_TrEnglishNotAKey);

// A shown window of 300 widgets: labels, buttons, entries and check boxes.
std::unique_ptr<QWidget> window300() {
  auto w = std::make_unique<QWidget>();
  auto* grid = new QGridLayout(w.get());
  for (int i = 0; i < 300; ++i) {
    QWidget* child = nullptr;
    switch (i % 4) {
      case 0:
        child = new QLabel(QStringLiteral("Naslov vesti %1").arg(i));
        break;
      case 1:
        child = new QPushButton(QStringLiteral("Dugme %1").arg(i));
        break;
      case 2:
        child = new QLineEdit(QStringLiteral("Tekst %1").arg(i));
        break;
      default:
        child = new QCheckBox(QStringLiteral("Za kasnije %1").arg(i));
        break;
    }
    grid->addWidget(child, i / 10, i % 10);
  }
  w->resize(1220, 840);
  w->show();
  QCoreApplication::processEvents();
  return w;
}

// applyTheme, then the posted palette and font changes delivered and the
// layout done, as the next event-loop turn would.
void applyAndSettle(bool dark, double scale, const char* theme, QWidget* w) {
  applyTheme(dark, scale, theme);
  QCoreApplication::sendPostedEvents();
  w->layout()->activate();
}

// Same metrics: only palette and font change.
void BM_ApplyTheme300Widgets(benchmark::State& state) {
  auto w = window300();
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    applyAndSettle(flip, 1.0, flip ? "tarvo" : "nord", w.get());
  }
}
BENCHMARK(BM_ApplyTheme300Widgets)->Unit(benchmark::kMillisecond)->UseRealTime();

// Other metrics and another font size: a new style re-polishes every widget.
void BM_ApplyThemeNewStyle300Widgets(benchmark::State& state) {
  auto w = window300();
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    applyAndSettle(flip, flip ? 1.25 : 1.0, flip ? "windows-98" : "tarvo", w.get());
  }
}
BENCHMARK(BM_ApplyThemeNewStyle300Widgets)->Unit(benchmark::kMillisecond)->UseRealTime();

QtMessageHandler previousHandler = nullptr;

// The offscreen platform reports every resize it cannot pass on.
void quietOffscreen(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains(QLatin1String("propagateSizeHints"))) return;
  if (previousHandler != nullptr) {
    previousHandler(type, context, message);
  } else {
    fprintf(stderr, "%s\n", qPrintable(message));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  previousHandler = qInstallMessageHandler(quietOffscreen);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
