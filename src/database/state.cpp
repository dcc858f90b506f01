// The app_state key-value table.

#include "database/database.hpp"

#include "database/internal.hpp"

namespace tarvo::database {

Result<std::optional<std::string>> GetState(const Context& ctx, DB& db, std::string_view key) {
  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  auto st = c->prepare("SELECT value FROM app_state WHERE key = ?");
  if (!st) return Fail(st.error());
  st->bind(1, key);
  auto row = st->step();
  if (!row) return Fail(row.error());
  // No row is a success, kept apart from a stored empty text, which returns an optional holding
  // "".
  if (!*row) return std::optional<std::string>();
  // Copied out, since the column's bytes do not outlive the statement.
  return std::optional<std::string>(st->text(0));
}

Status SetState(const Context& ctx, DB& db, std::string_view key, std::string_view value) {
  auto c = acquire(ctx, db);
  if (!c) return Fail(c.error());
  // A single upsert needs neither a prior read nor a Tx.
  auto st = c->prepare(
      "INSERT INTO app_state (key, value)\n"
      "VALUES (?, ?)\n"
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!st) return Fail(st.error());
  // An empty value is stored as "", not NULL; a failed bind surfaces in exec below.
  st->bindAll(key, value);
  if (auto r = st->exec(); !r) return Fail(r.error());
  return {};
}

}  // namespace tarvo::database
