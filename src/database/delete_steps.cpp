// Deleting many items in short steps: the stepped delete shared by the
// prune by age and the removal of feeds, and the checkpoint beside it.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <sqlite3.h>

#include "database/internal.hpp"

namespace tarvo::database {

namespace {

// The pages of a delete's steps are written back by a LogCheckpointer (a
// connection and a thread of their own) while the next steps run and the
// store's connection serves the calls that waited for it. A checkpoint
// inside each commit made a waiting read wait twice as long; one between the
// steps, on the delete's thread, took two fifths of a prune's time (syncing
// both files each time). Without it (the file could not be opened) the
// commits checkpoint as usual.
class stepCheckpoints {
 public:
  stepCheckpoints(DB& db, int maxLogFrames) : checkpointer_(db), maxLogFrames_(maxLogFrames) {}

  // Takes over the connection's automatic checkpoint for one lease: its
  // commits only note the log's length. On again before the lease goes, so
  // that the other calls on the connection keep it.
  class lease {
   public:
    lease(sql::Conn& c, stepCheckpoints& k) : db_(k.checkpointer_.Active() ? c.raw() : nullptr) {
      if (db_ != nullptr) sqlite3_wal_hook(db_, &stepCheckpoints::noteLog, &k.logFrames_);
    }
    lease(const lease&) = delete;
    lease& operator=(const lease&) = delete;
    ~lease() {
      if (db_ != nullptr) sqlite3_wal_autocheckpoint(db_, kAutoCheckpointPages);
    }

   private:
    sqlite3* db_;
  };

  // Before a lease: once the log is long, waits until the checkpoint has
  // written back all of it, so that the next commit starts the log over
  // (SQLite does so only when nothing in it is left to write back); else
  // the file would grow by every page the delete writes. The log starts
  // over only while no reader of an older snapshot uses it: beside another
  // process's reads it grew by the whole removal (1.4 GB at 200,000 items),
  // and cutting it back at the end held every reader for over a second. So
  // once it has grown by the bound again, the checkpoint waits a little for
  // those readers, holding writers off meanwhile, and starts it over.
  void bound() {
    if (logFrames_ < maxLogFrames_) {
      if (logFrames_ > 0) restartAt_ = 0;  // it started over
      return;
    }
    if (restartAt_ != 0 && logFrames_ >= restartAt_) {
      checkpointer_.restartLog(kRestartWait);
    } else {
      checkpointer_.idle();
    }
    if (restartAt_ == 0 || logFrames_ >= restartAt_) restartAt_ = logFrames_ + maxLogFrames_;
    logFrames_ = 0;
  }
  // After a commit, outside the lease: the checkpoint writes back what it
  // can without waiting for readers; what is left goes with the next one
  // or the closing one.
  void committed() { checkpointer_.request(); }
  // Waits until everything committed so far is written back.
  void idle() { checkpointer_.idle(); }

 private:
  static int noteLog(void* frames, sqlite3*, const char*, int n) {
    *static_cast<int*>(frames) = n;
    return SQLITE_OK;
  }
  static constexpr std::chrono::milliseconds kRestartWait{100};
  LogCheckpointer checkpointer_;
  const int maxLogFrames_;
  int logFrames_ = 0;  // frames in the log after the last commit (the delete's thread only)
  int restartAt_ = 0;  // the log's length at which the next bound starts it over; 0 before the first
};

// The lowest level of the full-text index as its structure record (the
// row of id 10 in its data table) holds it: a 4-byte cookie, then varints
// for the levels, the segments and a write counter, and for each level the
// number of segments in its running merge, its number of segments and each
// segment's id, first and last page.
struct LevelZero {
  int64_t segments = 0;
  int64_t merging = 0;         // of them inputs of a running merge
  int64_t newestPages = 0;     // the pages of its newest segment
  int64_t otherInputs = 0;     // what a merge of another level would take in first (see mergesLevelZero)
};

bool readVarint(std::string_view b, size_t& at, int64_t& out) {
  uint64_t v = 0;
  for (int i = 0; i < 9; ++i) {
    if (at >= b.size()) return false;
    const auto c = static_cast<unsigned char>(b[at++]);
    if (i == 8) {
      out = static_cast<int64_t>((v << 8) | c);
      return true;
    }
    v = (v << 7) | (c & 0x7f);
    if ((c & 0x80) == 0) {
      out = static_cast<int64_t>(v);
      return true;
    }
  }
  return false;
}

// None when the record is missing or in a layout this does not know (a
// newer SQLite's); the caller then leaves the merges to FTS5 as before.
std::optional<LevelZero> parseLevelZero(std::string_view b) {
  // A newer layout marks itself with these four bytes after the cookie.
  if (b.size() < 4 || (b.size() >= 8 && b.substr(4, 4) == std::string_view("\xff\x00\x00\x01", 4))) {
    return std::nullopt;
  }
  size_t at = 4;
  int64_t levels = 0, total = 0, counter = 0;
  if (!readVarint(b, at, levels) || !readVarint(b, at, total) || !readVarint(b, at, counter) || levels < 1) {
    return std::nullopt;
  }
  LevelZero z;
  bool othersDone = false;
  for (int64_t level = 0; level < levels; ++level) {
    int64_t merging = 0, segments = 0;
    if (!readVarint(b, at, merging) || !readVarint(b, at, segments) || segments < 0) return std::nullopt;
    for (int64_t i = 0; i < segments; ++i) {
      int64_t id = 0, first = 0, last = 0;
      if (!readVarint(b, at, id) || !readVarint(b, at, first) || !readVarint(b, at, last)) return std::nullopt;
      if (level == 0 && i == segments - 1) z.newestPages = last - first + 1;
    }
    if (level == 0) {
      z.segments = segments;
      z.merging = merging;
    } else if (!othersDone) {
      // FTS5's 'merge' takes the level with the most segments, looking
      // upwards and stopping at the first level with a running merge,
      // which counts with that merge's inputs.
      z.otherInputs = std::max(z.otherInputs, merging > 0 ? merging : segments);
      othersDone = merging > 0;
    }
  }
  return z;
}

std::optional<LevelZero> readLevelZero(sql::Conn& c) {
  auto st = c.prepareCached("SELECT block FROM feed_items_fts_data WHERE id = 10");
  if (!st) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  return parseLevelZero(st->view(0));
}

// Whether a 'merge' now works on level 0: its merge runs, or it has a
// level's worth of segments and no other level would go first.
bool mergesLevelZero(const LevelZero& z) {
  return z.merging > 0 || (z.segments >= kSearchIndexMerges.usermerge && z.segments >= z.otherInputs);
}

// The pages of one merge statement between the steps of a delete.
constexpr int64_t kStepMergePages = 32;
// When the index's structure cannot be read, FTS5's own merges stay on and
// one such statement follows every fourth commit.
constexpr int kCommitsPerMerge = 4;

// FTS5 merges level 0 whole inside a commit once it holds `crisismerge`
// segments, in fact inside the next step of a delete, which it held
// 150-350 ms under load at a million items (every few dozen steps; the
// 'merge' statements between steps had gone to a running merge of level
// 1, which FTS5 continues first). While a delete runs that merge is off
// (deleteCrisisMerge) and the delete merges level 0 itself, between the
// steps; the store's value comes back at the end, with level 0 merged below
// it first. Under the maintenance lock, so no other handle puts the value
// back meanwhile; found left off, it was left by a delete that ended early.
// The index's crisismerge: as configured, else FTS5's default.
Result<int64_t> crisisMerge(sql::Conn& c) {
  constexpr int64_t kFTS5Default = 16;
  auto v = sql::queryInt(c, "SELECT v FROM feed_items_fts_config WHERE k = 'crisismerge'");
  if (!v && Is(v.error(), ErrNoRows())) return kFTS5Default;
  return v;
}

Result<bool> mergeOnce(sql::Conn& c) {
  auto st = c.prepareCached("INSERT INTO feed_items_fts(feed_items_fts, rank) VALUES ('merge', ?)");
  if (!st) return Fail(Wrap("merge search index", st.error()));
  const int64_t before = sqlite3_total_changes64(c.raw());
  st->bindAll(kStepMergePages);
  if (auto r = st->exec(); !r) return Fail(Wrap("merge search index", r.error()));
  // FTS5 counts fewer than two changes when it found nothing to merge.
  return sqlite3_total_changes64(c.raw()) - before >= 2;
}

// Merges level 0 below crisismerge `store`, a statement at a time, and
// writes that value, also when the merges fail or the context ended.
Status putCrisisMergeBack(const Context& ctx, DB& db, int64_t store) {
  Status merged;
  for (;;) {
    auto c = acquire(ctx, db);
    if (!c) {
      merged = Fail(c.error());
      break;
    }
    const std::optional<LevelZero> z = readLevelZero(*c);
    if (!z || z->segments < store || !mergesLevelZero(*z)) break;
    auto m = mergeOnce(*c);
    if (!m) {
      merged = Fail(m.error());
      break;
    }
    if (!*m) break;
  }
  auto c = acquire(Context::Background(), db);
  if (!c) return Fail(c.error());
  if (auto s = setSearchIndexMerge(*c, "crisismerge", store); !s) return s;
  return merged;
}

class CrisisMergeOff {
 public:
  // Off when the index's structure can be read; else left as it is.
  static Result<std::optional<CrisisMergeOff>> Begin(const Context& ctx, DB& db) {
    auto c = acquire(ctx, db);
    if (!c) return Fail(c.error());
    if (!readLevelZero(*c)) return std::optional<CrisisMergeOff>();
    auto was = crisisMerge(*c);
    if (!was) return Fail(was.error());
    if (auto s = setSearchIndexMerge(*c, "crisismerge", kSearchIndexMerges.deleteCrisisMerge); !s) {
      return Fail(s.error());
    }
    // The off value itself was left by a delete that ended early: the
    // store's comes back.
    const int64_t restore = *was == kSearchIndexMerges.deleteCrisisMerge ? kSearchIndexMerges.crisismerge : *was;
    return std::optional<CrisisMergeOff>(CrisisMergeOff(&db, restore));
  }
  CrisisMergeOff(CrisisMergeOff&& o) noexcept : db_(std::exchange(o.db_, nullptr)), was_(o.was_) {}
  CrisisMergeOff(const CrisisMergeOff&) = delete;
  CrisisMergeOff& operator=(const CrisisMergeOff&) = delete;
  // A failed or cancelled delete puts the value back all the same.
  ~CrisisMergeOff() {
    if (db_ != nullptr) (void)end(Context::Background());
  }

  // Leaves the value as it is: another handle took the lock, and with it
  // the store's state.
  void abandon() noexcept { db_ = nullptr; }

  Status end(const Context& ctx) {
    DB* db = std::exchange(db_, nullptr);
    if (db == nullptr) return {};
    return putCrisisMergeBack(ctx, *db, was_);
  }

 private:
  CrisisMergeOff(DB* db, int64_t was) : db_(db), was_(was) {}
  DB* db_;
  int64_t was_;
};

// After a commit: merges level 0 while a 'merge' works on it, in
// statements of a few pages on a lease each, about twice the pages the
// commit gave it, so that the merge outpaces the delete's new segments.
// While another level's merge would go first, level 0 waits until it holds
// as many segments; that merge is left to maintenance.
Status mergeLevelZero(const Context& ctx, DB& db) {
  int64_t budget = -1;  // pages
  for (;;) {
    auto c = acquire(ctx, db);
    if (!c) return Fail(c.error());
    const std::optional<LevelZero> z = readLevelZero(*c);
    if (!z || !mergesLevelZero(*z)) return {};
    if (budget < 0) budget = 2 * z->newestPages + kStepMergePages;
    if (budget <= 0) return {};
    auto m = mergeOnce(*c);
    if (!m) return Fail(m.error());
    if (!*m) return {};
    budget -= kStepMergePages;
  }
}

}  // namespace

// Each step is one statement sized by time; the steps run in one
// transaction on one lease of the connection until a call the user waits
// for is queued or the transaction reaches its bound, since each commit
// costs the full-text index a new segment and its merges, and the indexes a
// write of every page they touched.
Result<int64_t> deleteInSteps(const Context& ctx, DB& db, MaintenanceLock& held, std::string_view what,
                              const char* stepSQL, const std::vector<SqlArg>& args, const std::vector<int64_t>& ids,
                              const PruneSteps& steps, const std::function<void()>& betweenSteps) {
  using Clock = std::chrono::steady_clock;
  if (ids.empty()) return 0;
  // Each step takes the connection anew; a call that waits for it goes first.
  BackgroundCalls background;
  int64_t deleted = 0;  // committed
  auto failed = [&deleted, what](const Error& e) {
    return Fail(Error::Typed(DeletedItems{deleted}, std::string(what) + ": " + e.message(), e));
  };
  const size_t most = std::max<size_t>(steps.maxItems, 1);
  size_t stepItems = std::clamp<size_t>(steps.firstItems, 1, most);
  double lastPerItem = 0;  // seconds
  stepCheckpoints checkpointer(db, steps.maxLogFrames);
  auto crisisOff = CrisisMergeOff::Begin(ctx, db);
  if (!crisisOff) return failed(crisisOff.error());
  int commits = 0;
  for (size_t from = 0; from < ids.size();) {
    checkpointer.bound();
    {
      auto c = acquire(ctx, db);
      if (!c) return failed(c.error());
      // Declared before the transaction: on again after its commit or
      // rollback, so neither checkpoints.
      stepCheckpoints::lease unchecked(*c, checkpointer);
      auto tx = sql::Tx::Begin(*c);
      if (!tx) return failed(tx.error());
      auto st = c->prepare(stepSQL);
      if (!st) return failed(st.error());
      const auto began = Clock::now();
      int64_t inTx = 0;
      for (;;) {
        const size_t to = std::min(ids.size(), from + stepItems);
        const std::string list = fmt::format("[{}]", fmt::join(ids.begin() + from, ids.begin() + to, ","));
        const auto start = Clock::now();
        st->reset();
        st->bind(1, list);
        for (size_t i = 0; i < args.size(); ++i) {
          const int at = static_cast<int>(i) + 2;
          std::visit([&](const auto& v) { st->bind(at, v); }, args[i]);
        }
        auto n = st->exec();
        if (!n) return failed(n.error());
        inTx += *n;
        const auto took = Clock::now() - start;
        // The next step is sized by what this one took, to last about the
        // target: by the slower of this step's time per item and the one
        // before it, since the same number of items takes twice as long now
        // and then, and at most half as many items again.
        if (steps.target > Clock::duration::zero()) {
          const double done = static_cast<double>(to - from);
          const double perItem = std::chrono::duration<double>(took).count() / done;
          const double slower = std::max(perItem, lastPerItem);
          lastPerItem = perItem;
          const double fit = slower > 0 ? std::chrono::duration<double>(steps.target).count() / slower : done * 2;
          stepItems = std::clamp<size_t>(static_cast<size_t>(std::min(fit, done * 1.5 + 1)), 1, most);
        }
        from = to;
        // A removed lock file ends the transaction at once, so that the
        // file is put back before another handle takes it.
        if (from == ids.size() || Clock::now() - began >= steps.maxTransaction ||
            c->connection().mu.foregroundWaiting() || !held.intact()) {
          break;
        }
      }
      if (auto s = tx->Commit(); !s) return failed(s.error());
      deleted += inTx;
    }
    checkpointer.committed();
    if (auto s = held.keep(); !s) {
      if (*crisisOff) (*crisisOff)->abandon();
      return failed(s.error());
    }
    // Each commit gave the full-text index a segment on level 0, merged
    // here in short statements rather than by FTS5 inside a later step.
    if (*crisisOff) {
      if (auto m = mergeLevelZero(ctx, db); !m) return failed(m.error());
    } else if (++commits % kCommitsPerMerge == 0) {
      if (auto m = mergeSearchIndexInSteps(ctx, db, {Clock::duration::zero(), kStepMergePages}, nullptr); !m) {
        return failed(m.error());
      }
    }
    if (betweenSteps) betweenSteps();
  }
  if (*crisisOff) {
    if (auto s = (*crisisOff)->end(ctx); !s) return failed(s.error());
  }
  checkpointer.idle();
  return deleted;
}

Status restoreSearchIndexCrisisMerge(const Context& ctx, DB& db) {
  {
    auto c = acquire(ctx, db);
    if (!c) return Fail(c.error());
    auto has = objectExists(*c, "table", "feed_items_fts_config");
    if (!has) return Fail(has.error());
    if (!*has) return {};
    auto v = crisisMerge(*c);
    if (!v) return Fail(v.error());
    if (*v != kSearchIndexMerges.deleteCrisisMerge) return {};
  }
  return putCrisisMergeBack(ctx, db, kSearchIndexMerges.crisismerge);
}

}  // namespace tarvo::database
