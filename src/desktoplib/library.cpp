/*
 * Fills the function table through which the executable reaches the window, the start-up error box
 * and the icon pass. The entry point at the end hands out the table's address, and calls then go
 * through its pointers. Calls that take a context first wrap it in a local one, which a relay
 * thread cancels when the caller's ends.
 */
#include "desktoplib/library.hpp"

#include <thread>
#include <utility>

#include "gui/run.hpp"
#include "icons/icons.hpp"

namespace tarvo::desktoplib {

namespace {

// A context of this library that ends when `outer` does. `outer` comes from
// the executable, whose own copy of base reports its own "context canceled";
// the code in here recognises only this library's (Is(err, ErrCanceled())).
class LocalContext {
 public:
  explicit LocalContext(const Context& outer) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    if (auto deadline = outer.Deadline()) {
      auto [bounded, stopBounded] = WithDeadline(ctx, *deadline);
      ctx_ = std::move(bounded);
      stopBounded_ = std::move(stopBounded);
    } else {
      ctx_ = ctx;
    }
    // A child of the outer context, so the relay wakes either when the outer one ends or when the
    // destructor calls stopWatch_.
    auto [watch, stopWatch] = WithCancel(outer);
    stopWatch_ = stopWatch;
    // Captures copies, since the constructor's locals are gone while the thread still runs.
    relay_ = std::jthread([watch = watch, outer, cancel = cancel] {
      watch.Wait();
      // Tells the two wake-ups apart: a plain teardown cancels nothing here.
      if (outer.Done()) cancel();
    });
  }
  ~LocalContext() {
    // Must come before the join, or the relay would keep waiting for as long as the outer context
    // lives.
    stopWatch_();
    relay_.join();
    stopBounded_();
  }
  LocalContext(const LocalContext&) = delete;
  LocalContext& operator=(const LocalContext&) = delete;

  const Context& ctx() const { return ctx_; }

 private:
  Context ctx_ = Context::Background();
  CancelFunc stopBounded_;
  CancelFunc stopWatch_;
  std::jthread relay_;
};

Status run(const Context& outer, database::DB& db, const std::string& configPath, const std::string& rulesPath,
           const std::string& sourcesPath, const std::string& dataDir) {
  LocalContext local(outer);
  return gui::RunContext(local.ctx(), db, configPath, rulesPath, sourcesPath, dataDir);
}

icons::PassOptions passOptions(int workers) {
  icons::PassOptions o;
  o.Workers = workers;
  return o;
}

}  // namespace

// Stays outside the unnamed namespace to be the type the header declares. Members are built in
// declaration order, and pass needs local.ctx().
struct IconPass {
  IconPass(const Context& outer, const httpx::Client* client, std::string dataDir, int workers)
      : local(outer), pass(local.ctx(), client, std::move(dataDir), passOptions(workers)) {}
  LocalContext local;  // outlives the pass's workers
  icons::Pass pass;
};

namespace {

IconPass* beginIconPass(const Context& outer, const httpx::Client* client, const std::string& dataDir,
                        int workers) {
  // The caller owns the result and gives it back through endIconPass, so new and delete both
  // happen in this library.
  return new IconPass(outer, client, dataDir, workers);
}

void offerIcon(IconPass* p, const config::Source& source, const icons::Document* fetched) {
  p->pass.Offer(source, fetched);
}

std::vector<Error> finishIconPass(IconPass* p, const std::vector<config::Source>& sources) {
  return p->pass.Finish(sources);
}

void endIconPass(IconPass* p) { delete p; }

constexpr Library kLibrary{
    .abi = kABI,
    .run = run,
    .showStartupError = gui::ShowStartupError,
    .beginIconPass = beginIconPass,
    .offerIcon = offerIcon,
    .finishIconPass = finishIconPass,
    .endIconPass = endIconPass,
};

}  // namespace

}  // namespace tarvo::desktoplib

// C linkage keeps the symbol equal to kEntry, and default visibility exports it; renaming one
// means renaming the other.
extern "C" __attribute__((visibility("default"))) const tarvo::desktoplib::Library* tarvo_desktoplib_entry() {
  return &tarvo::desktoplib::kLibrary;
}
