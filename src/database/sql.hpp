// A thin RAII layer over the SQLite C API for the store's one connection.
//
// A handle owns one sqlite3 connection behind a lock. `Conn` is a lease on
// that connection: it holds the lock for as long as it lives, so a whole
// transaction or a whole open cursor runs without statements of other
// threads in between. While a lease is held, the connection's progress
// handler watches the lease's context and interrupts a running statement
// once the context ends; the statement then fails with the context's own
// error.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/context.hpp"
#include "base/error.hpp"

namespace tarvo::database::sql {

// SQLite's result codes of a failure, found with As<SqliteError>.
struct SqliteError {
  int code = 0;      // primary result code (SQLITE_BUSY, SQLITE_CONSTRAINT, ...)
  int extended = 0;  // extended result code
};

// The lock of the connection. A waiter marked as background work (see
// database::BackgroundCalls) takes the lock only while no other waiter is
// queued, so a call the user waits for goes ahead of a long series of
// background steps that each take the connection anew.
class LeaseLock {
 public:
  void lock();
  void unlock();
  // Waits up to `wait`; false when the lock was not taken meanwhile.
  bool tryLockFor(std::chrono::milliseconds wait, bool background);
  // Whether a waiter that is not background work is queued.
  bool foregroundWaiting();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false;
  int waiting_ = 0;  // waiters not marked as background work
};

// Whether the store calls of this thread are marked as background work.
bool& backgroundCalls();

// The connection and its lock; owned by the store handle.
struct Connection {
  LeaseLock mu;
  std::atomic<std::thread::id> owner{};  // thread holding the lease, to refuse re-entry
  sqlite3* db = nullptr;
  std::optional<Context> ctx;    // the lease's context, read by the progress handler
  bool ignoreContext = false;    // set while rolling back: a rollback is never interrupted
  // Statements kept prepared between leases (Conn::prepareCached), by their
  // text; in use while a Stmt holds one. Finalised when the connection closes.
  struct Cached {
    sqlite3_stmt* st = nullptr;
    bool inUse = false;
  };
  std::unordered_map<std::string, Cached> cache;
  // PRAGMA data_version when maintenance last found the full-text index's
  // rows in step with the table; none before the first look.
  std::optional<int64_t> searchRowsCheckedAt;
  // The store's file as the kernel reaches it by the path it was opened by
  // (ResolvePath), which is what SQLite opened; the maintenance lock lies
  // beside it. Empty for a connection without a file of its own.
  std::string path;

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Opens the file (or URI) and installs the progress handler.
  Status open(const std::string& uri);
  // Closes the connection; later leases fail.
  Status close();

  // The error for result code rc of the last call on this connection: the
  // context's own error when a statement was interrupted because the
  // context ended, else SQLite's message.
  Error error(int rc) const;
};

class Stmt;

// A lease on the connection: holds its lock until destroyed.
class Conn {
 public:
  // Waits for the connection (giving up when the context ends), then checks
  // the context once more.
  static Result<Conn> Acquire(Connection& c, const Context& ctx);

  Conn(Conn&& o) noexcept : c_(std::exchange(o.c_, nullptr)) {}
  Conn& operator=(Conn&&) = delete;
  ~Conn();

  sqlite3* raw() const { return c_->db; }
  const Context& ctx() const { return *c_->ctx; }
  Connection& connection() const { return *c_; }

  Error error(int rc) const { return c_->error(rc); }

  // Runs a script of one or more statements without values.
  Status exec(const char* script);
  // Prepares one statement.
  Result<Stmt> prepare(std::string_view sqlText);
  // The same, kept prepared on the connection once the Stmt is done with
  // it, for statements that run in every write: preparing one that writes
  // the item table (its indexes and triggers) costs as much as storing
  // several items. The text must hold one statement.
  Result<Stmt> prepareCached(std::string_view sqlText);


 private:
  explicit Conn(Connection* c) : c_(c) {}
  Connection* c_;
};

// A text bound without a copy: its bytes must stay as they are until the
// statement is reset. For large values, which a copy would double.
struct TextRef {
  std::string_view text;
};

// A prepared statement; finalised when destroyed. Used both for statements
// that run once and as a cursor over rows.
class Stmt {
 public:
  Stmt(Stmt&& o) noexcept
      : c_(o.c_),
        st_(std::exchange(o.st_, nullptr)),
        cached_(std::exchange(o.cached_, nullptr)),
        bindRc_(o.bindRc_),
        started_(o.started_) {}
  Stmt& operator=(Stmt&&) = delete;
  ~Stmt();

  // Binding, 1-based. A failure is reported by the next step.
  Stmt& bind(int i, int64_t v);
  Stmt& bind(int i, int v) { return bind(i, static_cast<int64_t>(v)); }
  Stmt& bind(int i, bool v) { return bind(i, static_cast<int64_t>(v ? 1 : 0)); }
  Stmt& bind(int i, std::string_view v);  // never binds NULL: an empty text binds ""
  Stmt& bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
  Stmt& bind(int i, const char* v) { return bind(i, std::string_view(v)); }
  Stmt& bind(int i, TextRef v);
  Stmt& bindNull(int i);

  // Binds all values from parameter 1 on.
  template <class... A>
  Stmt& bindAll(const A&... a) {
    int i = 0;
    (bind(++i, a), ...);
    return *this;
  }

  // One step: true when a row is ready, false when the statement is done.
  // The context is checked before the first step after a reset.
  Result<bool> step();
  // Runs the statement to its end and returns the number of rows it changed.
  Result<int64_t> exec();
  // Makes the statement ready to run again; bindings are cleared.
  void reset();

  // Columns of the current row, 0-based. NULL reads as 0 or "".
  int64_t i64(int col) const;
  std::string_view view(int col) const;
  std::string text(int col) const { return std::string(view(col)); }
  bool isNull(int col) const;
  int columnCount() const;

 private:
  friend class Conn;
  Stmt(Connection* c, sqlite3_stmt* st, Connection::Cached* cached = nullptr) : c_(c), st_(st), cached_(cached) {}
  Connection* c_;
  sqlite3_stmt* st_;
  Connection::Cached* cached_;  // the cache entry it came from, handed back when done
  int bindRc_ = SQLITE_OK;
  bool started_ = false;
};

// A transaction: BEGIN IMMEDIATE on creation, rolled back when destroyed
// without a successful Commit.
class Tx {
 public:
  static Result<Tx> Begin(Conn& c);
  Tx(Tx&& o) noexcept : c_(std::exchange(o.c_, nullptr)) {}
  Tx& operator=(Tx&&) = delete;
  ~Tx();

  Status Commit();

 private:
  explicit Tx(Connection* c) : c_(c) {}
  void rollback();
  Connection* c_;
};

// Reads the one integer of a single-row query; no row is ErrNoRows().
Result<int64_t> queryInt(Conn& c, std::string_view sqlText);

}  // namespace tarvo::database::sql
