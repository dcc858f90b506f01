#include "database/sql.hpp"

#include <chrono>

#include "database/database.hpp"

namespace tarvo::database::sql {

namespace {

// Statements check the context every this many virtual-machine steps.
constexpr int kProgressSteps = 1000;

// Tries of a prepare that another connection's schema change interrupted.
constexpr int kPrepareTries = 20;

int onProgress(void* arg) {
  auto* c = static_cast<Connection*>(arg);
  if (!c->ctx || c->ignoreContext) return 0;
  return c->ctx->Done() ? 1 : 0;
}

const char kEmpty[] = "";

Error closedError() { return Error("sql: database is closed"); }

}  // namespace

void LeaseLock::lock() {
  std::unique_lock lk(m_);
  ++waiting_;
  cv_.wait(lk, [&] { return !held_; });
  --waiting_;
  held_ = true;
}

void LeaseLock::unlock() {
  {
    std::lock_guard lk(m_);
    held_ = false;
  }
  cv_.notify_all();
}

bool LeaseLock::tryLockFor(std::chrono::milliseconds wait, bool background) {
  std::unique_lock lk(m_);
  if (background) {
    if (!cv_.wait_for(lk, wait, [&] { return !held_ && waiting_ == 0; })) return false;
  } else {
    ++waiting_;
    const bool free = cv_.wait_for(lk, wait, [&] { return !held_; });
    --waiting_;
    // On a timeout the caller checks its context and comes back at once; a
    // background waiter notices the queue emptied at its own next timeout.
    if (!free) return false;
  }
  held_ = true;
  return true;
}

bool LeaseLock::foregroundWaiting() {
  std::lock_guard lk(m_);
  return waiting_ > 0;
}

bool& backgroundCalls() {
  thread_local bool background = false;
  return background;
}

namespace {

// Finalises the kept statements; none is in use once the last lease ended.
void finalizeCache(Connection& c) {
  for (auto& [text, entry] : c.cache) sqlite3_finalize(entry.st);
  c.cache.clear();
}

}  // namespace

Connection::~Connection() {
  finalizeCache(*this);
  if (db) sqlite3_close_v2(db);
}

Status Connection::open(const std::string& uri) {
  sqlite3* h = nullptr;
  int rc = sqlite3_open_v2(uri.c_str(), &h,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
    if (h) sqlite3_close_v2(h);
    return Fail(Error::Typed(SqliteError{rc & 0xff, rc}, msg));
  }
  sqlite3_extended_result_codes(h, 1);
  sqlite3_progress_handler(h, kProgressSteps, onProgress, this);
  db = h;
  return {};
}

Status Connection::close() {
  std::lock_guard lock(mu);
  if (!db) return {};
  finalizeCache(*this);
  int rc = sqlite3_close_v2(db);
  db = nullptr;
  if (rc != SQLITE_OK) return Fail(Error::Typed(SqliteError{rc & 0xff, rc}, sqlite3_errstr(rc)));
  return {};
}

Error Connection::error(int rc) const {
  if ((rc & 0xff) == SQLITE_INTERRUPT && ctx) {
    if (auto e = ctx->Err()) return *e;
  }
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  int ext = db ? sqlite3_extended_errcode(db) : rc;
  return Error::Typed(SqliteError{rc & 0xff, ext}, msg ? msg : "unknown error");
}

Result<Conn> Conn::Acquire(Connection& c, const Context& ctx) {
  if (auto st = ctx.Check(); !st) return Fail(st.error());
  if (c.owner.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    // The one connection is already leased by this very thread (a store call
    // from inside a read callback): waiting would never end.
    return Fail(Error("sql: store called while this thread holds the connection"));
  }
  while (!c.mu.tryLockFor(std::chrono::milliseconds(20), backgroundCalls())) {
    if (auto st = ctx.Check(); !st) return Fail(st.error());
  }
  if (!c.db) {
    c.mu.unlock();
    return Fail(closedError());
  }
  if (auto st = ctx.Check(); !st) {
    c.mu.unlock();
    return Fail(st.error());
  }
  c.owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  c.ctx = ctx;
  c.ignoreContext = false;
  return Conn(&c);
}

Conn::~Conn() {
  if (!c_) return;
  c_->ctx.reset();
  c_->owner.store(std::thread::id(), std::memory_order_relaxed);
  c_->mu.unlock();
}

Status Conn::exec(const char* script) {
  if (auto st = c_->ctx->Check(); !st) return st;
  int rc = sqlite3_exec(c_->db, script, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return Fail(error(rc));
  return {};
}

Result<Stmt> Conn::prepare(std::string_view sqlText) {
  sqlite3_stmt* st = nullptr;
  // The full-text index's constructor, which runs while a statement that
  // names it is prepared, reads the index's own tables outside that
  // statement's snapshot: when another connection changed the schema in
  // between (a removal sets the table's indexes aside and builds them again
  // one statement at a time), it fails with SQLITE_SCHEMA, and SQLite
  // prepares such a statement only twice.
  int rc = SQLITE_SCHEMA;
  for (int tries = 0; rc == SQLITE_SCHEMA && tries < kPrepareTries; ++tries) {
    sqlite3_finalize(st);
    st = nullptr;
    rc = sqlite3_prepare_v2(c_->db, sqlText.data(), static_cast<int>(sqlText.size()), &st, nullptr);
  }
  if (rc != SQLITE_OK) {
    Error e = error(rc);
    sqlite3_finalize(st);
    return Fail(std::move(e));
  }
  if (st == nullptr) return Fail(Error("sql: empty statement"));
  return Stmt(c_, st);
}

Result<Stmt> Conn::prepareCached(std::string_view sqlText) {
  auto it = c_->cache.find(std::string(sqlText));
  if (it != c_->cache.end()) {
    // Taken already (the same text twice at once): a statement of its own.
    if (it->second.inUse) return prepare(sqlText);
    it->second.inUse = true;
    return Stmt(c_, it->second.st, &it->second);
  }
  auto st = prepare(sqlText);
  if (!st) return st;
  auto [entry, added] = c_->cache.try_emplace(std::string(sqlText));
  entry->second.st = std::exchange(st->st_, nullptr);
  entry->second.inUse = true;
  return Stmt(c_, entry->second.st, &entry->second);
}

Stmt::~Stmt() {
  if (st_ == nullptr) return;
  if (cached_ != nullptr) {
    // Ready for the next lease: no cursor left open, no value held.
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    cached_->inUse = false;
    return;
  }
  sqlite3_finalize(st_);
}

Stmt& Stmt::bind(int i, int64_t v) {
  int rc = sqlite3_bind_int64(st_, i, v);
  if (rc != SQLITE_OK && bindRc_ == SQLITE_OK) bindRc_ = rc;
  return *this;
}

Stmt& Stmt::bind(int i, std::string_view v) {
  int rc = v.data() == nullptr || v.empty()
               ? sqlite3_bind_text(st_, i, kEmpty, 0, SQLITE_STATIC)
               : sqlite3_bind_text64(st_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK && bindRc_ == SQLITE_OK) bindRc_ = rc;
  return *this;
}

Stmt& Stmt::bind(int i, TextRef v) {
  int rc = v.text.data() == nullptr || v.text.empty()
               ? sqlite3_bind_text(st_, i, kEmpty, 0, SQLITE_STATIC)
               : sqlite3_bind_text64(st_, i, v.text.data(), v.text.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK && bindRc_ == SQLITE_OK) bindRc_ = rc;
  return *this;
}

Stmt& Stmt::bindNull(int i) {
  int rc = sqlite3_bind_null(st_, i);
  if (rc != SQLITE_OK && bindRc_ == SQLITE_OK) bindRc_ = rc;
  return *this;
}

Result<bool> Stmt::step() {
  if (bindRc_ != SQLITE_OK) {
    int rc = bindRc_;
    bindRc_ = SQLITE_OK;
    return Fail(Error::Typed(SqliteError{rc & 0xff, rc}, sqlite3_errstr(rc)));
  }
  const bool first = !started_;
  if (first) {
    if (c_->ctx) {
      if (auto st = c_->ctx->Check(); !st) return Fail(st.error());
    }
    started_ = true;
  }
  int rc = sqlite3_step(st_);
  // The first step prepares the statement anew after another connection's
  // schema change, and that can fail as a prepare does (see prepare); the
  // statement has done nothing yet, so it is stepped again (the bindings
  // stay).
  for (int tries = 1; first && rc == SQLITE_SCHEMA && tries < kPrepareTries; ++tries) {
    sqlite3_reset(st_);
    rc = sqlite3_step(st_);
  }
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Fail(c_->error(rc));
}

Result<int64_t> Stmt::exec() {
  for (;;) {
    auto r = step();
    if (!r) {
      reset();
      return Fail(r.error());
    }
    if (!*r) break;
  }
  int64_t n = sqlite3_changes64(c_->db);
  reset();
  return n;
}

void Stmt::reset() {
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
  started_ = false;
  bindRc_ = SQLITE_OK;
}

int64_t Stmt::i64(int col) const { return sqlite3_column_int64(st_, col); }

std::string_view Stmt::view(int col) const {
  const unsigned char* p = sqlite3_column_text(st_, col);
  if (p == nullptr) return {};
  int n = sqlite3_column_bytes(st_, col);
  return std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

bool Stmt::isNull(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }

int Stmt::columnCount() const { return sqlite3_column_count(st_); }

Result<Tx> Tx::Begin(Conn& c) {
  if (auto st = c.exec("BEGIN IMMEDIATE"); !st) return Fail(st.error());
  return Tx(&c.connection());
}

Tx::~Tx() {
  if (c_) rollback();
}

void Tx::rollback() {
  bool old = c_->ignoreContext;
  c_->ignoreContext = true;
  // An interrupted or failed statement may already have ended the
  // transaction; a ROLLBACK outside one only reports an error we drop.
  if (!sqlite3_get_autocommit(c_->db)) sqlite3_exec(c_->db, "ROLLBACK", nullptr, nullptr, nullptr);
  c_->ignoreContext = old;
  c_ = nullptr;
}

Status Tx::Commit() {
  if (!c_) return Fail(Error("sql: transaction has already been committed or rolled back"));
  int rc = sqlite3_exec(c_->db, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    Error e = c_->error(rc);
    rollback();
    return Fail(std::move(e));
  }
  c_ = nullptr;
  return {};
}

Result<int64_t> queryInt(Conn& c, std::string_view sqlText) {
  auto st = c.prepare(sqlText);
  if (!st) return Fail(st.error());
  auto row = st->step();
  if (!row) return Fail(row.error());
  if (!*row) return Fail(ErrNoRows());
  return st->i64(0);
}

}  // namespace tarvo::database::sql
