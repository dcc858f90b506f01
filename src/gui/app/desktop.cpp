/*
 * Runs work on a bounded pool, queues results as Qt calls on one QObject, and winds both down in
 * order. A worker is counted before it is queued and uncounted once its captures are gone;
 * shutdown() sets the flag, cancels the shared context and waits for that count to reach zero.
 * shutdownMu guards the flag, the context and the additions to the count, so the count can only
 * fall once the flag is set.
 */
#include "gui/app/desktop.hpp"

#include <QMetaObject>
#include <QObject>
#include <exception>
#include <system_error>

#include "gui/app/log.hpp"

namespace tarvo::gui {

desktop::desktop(database::DB* db, desktopFiles files, appconfig::Config cfg,
                 std::shared_ptr<const rules::Rules> rules)
    : db(db),
      configPath(std::move(files.configPath)),
      filtersDir(std::move(files.filtersDir)),
      sourcesPath(std::move(files.sourcesPath)),
      dataDir(std::move(files.dataDir)),
      config(std::move(cfg)),
      ruleSet(std::move(rules)),
      pool_(workerPool::defaultBound()),
      invoker_(std::make_unique<QObject>()) {
  if (db != nullptr) prune = storePruneCalls(*db);
}

desktop::~desktop() {
  shutdown();
  joinThreads();
  dialogs_.reset();
  view_.reset();
}

bool desktop::background(std::move_only_function<void()> fn, workerPool::owner by) {
  {
    // The flag test and the increment share one lock. A worker is either refused or already
    // counted when beginShutdown sets the flag, so shutdown() cannot see zero and miss it.
    std::lock_guard lock(shutdownMu);
    if (shuttingDown_) return false;
    backgroundWG_.fetch_add(1);
  }
  auto body = [this, fn = std::move(fn)]() mutable {
    try {
      fn();
    } catch (const std::exception& e) {
      logError("Background worker ended by an exception", Error(e.what()));
    } catch (...) {
      logError("Background worker ended by an exception", Error("unknown exception"));
    }
    fn = nullptr;  // the captures go before the count drops
    // fetch_sub returns the value before the subtraction, so 1 means this was the last worker and
    // shutdown() may be waiting.
    if (backgroundWG_.fetch_sub(1) == 1) backgroundWG_.notify_all();
  };
  try {
    pool_.submit(std::move(body), by);
  } catch (const std::system_error& e) {
    logError("Could not start a background worker", Error(e.what()));
    // Gives back the count taken above; otherwise shutdown() would wait forever for a worker that
    // never started.
    if (backgroundWG_.fetch_sub(1) == 1) backgroundWG_.notify_all();
    return false;
  }
  return true;
}

void desktop::runUI(std::move_only_function<void()> fn) {
  // A move-only function cannot be copied; holding it through a shared pointer keeps the queued
  // lambda copyable.
  auto call = std::make_shared<std::move_only_function<void()>>(std::move(fn));
  QMetaObject::invokeMethod(
      invoker_.get(),
      [this, call] {
        if (isShuttingDown()) return;
        (*call)();
      },
      Qt::QueuedConnection);
}

void desktop::post(std::move_only_function<void()> fn) {
  auto call = std::make_shared<std::move_only_function<void()>>(std::move(fn));
  QMetaObject::invokeMethod(
      invoker_.get(), [call] { (*call)(); }, Qt::QueuedConnection);
}

bool desktop::isShuttingDown() const {
  std::lock_guard lock(shutdownMu);
  return shuttingDown_;
}

Context desktop::shutdownContext() const {
  std::lock_guard lock(shutdownMu);
  return shutdownCtx_ ? *shutdownCtx_ : Context::Background();
}

void desktop::makeShutdownContext() {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::lock_guard lock(shutdownMu);
  shutdownCtx_ = std::move(ctx);
  shutdownCancel_ = cancel;
  // When shutdown began first, beginShutdown found no cancel function to call, so the new context
  // is ended here.
  if (shuttingDown_) cancel();
}

void desktop::beginShutdown() {
  std::lock_guard lock(shutdownMu);
  shuttingDown_ = true;
  if (shutdownCancel_) (*shutdownCancel_)();
}

void desktop::shutdown() {
  beginShutdown();
  // Workers notify only at zero: a wait entered at 3 may sleep through 2 and 1, and the loop reads
  // the count again after each wake.
  for (int64_t n = backgroundWG_.load(); n != 0; n = backgroundWG_.load()) backgroundWG_.wait(n);
}

void desktop::joinThreads() {
  pool_.stop();
  if (seasonWatcher_.joinable()) seasonWatcher_.join();
}

void desktop::discardPendingCalls() { invoker_.reset(); }

}  // namespace tarvo::gui
