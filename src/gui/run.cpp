/*
 * Prepares themes, settings and filters, builds the desktop record with its window, runs the Qt
 * event loop and takes everything down again. Settings flow from the preference store into
 * "config.yaml", from there into the record, and back to the file once normalised. Failures are
 * returned only before the record exists; afterwards the run ends with success once the window has
 * closed. Other threads reach the window by posting to the UI thread. The teardown order matters,
 * because workers, posted calls and widgets all refer to the record or the application. A separate
 * path shows a start-up error in a box with an event loop of its own.
 */
#include "gui/run.hpp"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QSettings>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "base/filepath.hpp"
#include "base/syserror.hpp"
#include "filterstore/store.hpp"
#include "gui/app/desktop.hpp"
#include "gui/app/settings/language.hpp"
#include "gui/app/log.hpp"
#include "gui/app/transfer/rss_export.hpp"
#include "gui/app/settings/settings.hpp"
#include "gui/app/settings/toolkit_texts.hpp"
#include "gui/theme/theme.hpp"
#include "gui/dialogs/window_dialogs.hpp"
#include "gui/window/main_window.hpp"
#include "httpx/httpx.hpp"

namespace tarvo::gui {

namespace {

// The application object, unless the caller (a test) brought one.
std::unique_ptr<QApplication> makeApplication() {
  // Null means the caller keeps its application: resetting the empty pointer at the end of a run
  // then destroys nothing.
  if (QCoreApplication::instance() != nullptr) return nullptr;
  // QApplication keeps references to argc and argv for its whole life, so they are static rather
  // than locals of this function.
  static int argc = 1;
  static char name[] = "tarvo";
  static char* argv[] = {name, nullptr};
  return std::make_unique<QApplication>(argc, argv);
}

// The platform is checked first, so "offscreen" gives false even when DISPLAY is set. Prefixes are
// compared because Qt allows options after the name, as in "offscreen:...". A variable that is set
// but empty counts as absent.
bool displayAvailable() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const std::string_view p = platform ? platform : "";
  if (p.starts_with("offscreen") || p.starts_with("minimal")) return false;
  for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}

}  // namespace

void ShowStartupError(const std::string& message) {
  if (!displayAvailable()) return;
  // Declared before the box so that it is destroyed after it: a widget must not outlive its
  // application.
  std::unique_ptr<QApplication> ownApp = makeApplication();
  installToolkitTexts();
  QMessageBox box(QMessageBox::Critical, QStringLiteral("tarvo"), QString::fromStdString(message), QMessageBox::Ok);
  // Plain text keeps characters such as "<" in a message or path from being read as markup.
  box.setTextFormat(Qt::PlainText);
  box.setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The only event loop of the process: the box is opened, not run nested.
  QObject::connect(&box, &QMessageBox::finished, [] { QCoreApplication::quit(); });
  box.open();
  QCoreApplication::exec();
}

Status RunContext(const Context& ctx, database::DB& db, const std::string& configPath, const std::string& rulesPath,
                  const std::string& sourcesPath, const std::string& dataDir) {
  return runDesktop(ctx, db, configPath, rulesPath, sourcesPath, dataDir, nullptr);
}

Status runDesktop(const Context& ctx, database::DB& db, const std::string& configPathArg, const std::string& rulesPath,
                  const std::string& sourcesPath, const std::string& dataDir, const runObserver* observer) {
  // Custom colour themes; a bad file stops nothing.
  if (auto st = LoadDirectory(filepath::Join(filepath::Dir(sourcesPath), "themes")); !st) {
    logError("Failed to load custom themes", st.error());
  }
  // Set before the settings are normalised, which turns a theme key that no registry knows into
  // "tarvo". Custom themes are therefore loaded first.
  setColorThemeRegistered([](std::string_view key) { return Get(key).has_value(); });

  std::unique_ptr<QApplication> ownApp = makeApplication();
  // The cast gives null when the caller brought a plain QCoreApplication, which cannot carry
  // widgets.
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (app == nullptr) return Fail("the desktop needs a widget application");
  installToolkitTexts();
  QCoreApplication::setOrganizationName(QStringLiteral("tarvo"));
  QCoreApplication::setApplicationName(QStringLiteral("tarvo"));
  QGuiApplication::setDesktopFileName(QStringLiteral("tarvo"));
  // The loop ends through the closed signal connected below, not because some last window went
  // away.
  QGuiApplication::setQuitOnLastWindowClosed(false);

  // The legacy preference store only seeds a "config.yaml" that does not exist yet.
  appconfig::Settings seed;
  {
    // Const and confined to this block: the store is read once and never written.
    const QSettings prefs(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("tarvo"),
                          QStringLiteral("tarvo"));
    seed = configSettings(loadSettings(prefs));
  }

  const std::string configPath = configPathArg.empty() ? std::string("config.yaml") : configPathArg;
  // The preparation steps use a background context, so the end of `ctx` does not interrupt them
  // halfway; it is acted on once the watcher runs.
  auto ensured = appconfig::EnsureContext(Context::Background(), configPath, seed);
  if (!ensured) return Fail(ensured.error());
  appconfig::Config cfg = std::move(ensured->Config);

  const std::string filtersDir = filepath::Join(filepath::Dir(configPath), "filters");
  auto has = filterstore::HasFilters(filtersDir);
  if (!has) return Fail(has.error());
  // Filters listed in the configuration win. The old rules file is read only when there are none
  // and no filter is stored yet, so a broken rules file does no harm beside a configured list. A
  // missing file is fine; any other read error ends the start.
  std::vector<rules::Group> legacy = cfg.LegacyFilters;
  if (legacy.empty() && !*has) {
    auto file = rules::Load(rulesPath);
    if (file) {
      legacy = std::move(file->Groups);
    } else if (!IsNotExist(file.error())) {
      return Fail(file.error());
    }
  }
  auto loaded = filterstore::EnsureContext(Context::Background(), filtersDir, legacy);
  if (!loaded) return Fail(loaded.error());
  // Rewrites the configuration without its filter list, only after the filters are stored: a
  // failure before this point leaves the list in the file.
  if (!legacy.empty()) {
    if (auto st = cfg.SaveContext(Context::Background(), configPath); !st) return Fail(st.error());
  }

  auto d = std::make_unique<desktop>(&db, desktopFiles{configPath, filtersDir, sourcesPath, dataDir}, std::move(cfg),
                                     std::make_shared<const rules::Rules>(std::move(*loaded)));
  // The window record belongs to the desktop record as its view, so `w` is valid only until `d` is
  // reset.
  desktopWindow& w = attachRooms(*d).window;
  w.app = app;
  d->observer = observer;
  d->rulesPath = rulesPath;
  d->dbPath = databaseFilePath(db);

  // The normalised values go back into the configuration, so file and record agree: an unknown
  // color_theme is saved as "tarvo".
  d->settings = settingsFromConfig(d->config.Settings);
  normalizeSettings(d->settings);
  d->config.Settings = configSettings(d->settings);
  (void)d->config.SaveContext(Context::Background(), configPath);  // a failed write-back is ignored

  d->imageClient = d->newImageClient();
  d->makeShutdownContext();
  // Language and theme depend on the normalised settings and are in place before the first widget
  // is built.
  setLanguage(d->settings.language);
  w.applyTheme();

  const QPixmap iconImage(QStringLiteral(":/tarvo.png"));
  const QIcon icon(iconImage);
  if (!iconImage.isNull()) QApplication::setWindowIcon(icon);

  auto window = std::make_unique<mainWindow>();
  window->setWindowTitle(QStringLiteral("tarvo"));
  if (!iconImage.isNull()) window->setWindowIcon(icon);
  window->centreOnScreen(QSize(1220, 840));
  window->setContent(loadingContent(iconImage));
  window->setCloseIntercept([] {});  // close requests are ignored until startup
  // Queued, so the loop is left only after the window's own close handling has returned.
  QObject::connect(window.get(), &mainWindow::closed, app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  w.window = window.get();
  QObject::connect(
      window.get(), &mainWindow::firstPainted, app, [dp = d.get()] { dp->loadingScreenPainted(); },
      Qt::QueuedConnection);

  d->scheduleStartup();

  // The signal watcher: a close of the window when the command's context
  // ends. It waits on a child context that is cancelled below, so it always ends.
  auto [watchCtx, stopWatch] = WithCancel(ctx);
  // The wait ends when `ctx` ends or when stopWatch is called; only the first asks for a close.
  // The close is posted because widgets belong to the UI thread, and forced because the loading
  // screen ignores ordinary close requests.
  std::jthread signalWatcher([dp = d.get(), wp = &w, watchCtx = watchCtx, ctx] {
    watchCtx.Wait();
    if (!ctx.Done()) return;
    dp->post([wp] {
      if (wp->window) wp->window->forceClose();
    });
  });

  window->show();
  if (observer && observer->windowShown) observer->windowShown(*d);
  QApplication::exec();

  // Shutdown comes first, so that workers can stop before they are joined.
  d->shutdown();
  // Without this the join below would wait for `ctx`, which may never end.
  stopWatch();
  signalWatcher.join();
  d->joinThreads();
  // Only after the joins can no thread post any more. What is left is dropped while the window and
  // record it refers to still exist.
  d->discardPendingCalls();
  // The window goes before the record it uses, and the application last, after every widget.
  window.reset();
  d.reset();
  ownApp.reset();
  return {};
}

}  // namespace tarvo::gui
