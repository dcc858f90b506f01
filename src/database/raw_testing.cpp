/*
 * Each SQL call takes the connection through acquire, passes its error on when that fails, and
 * otherwise hands the text to the connection; the search-text call touches no store and copies the
 * derived values into its own struct.
 */
#include "database/raw_testing.hpp"

#include <utility>

#include "database/internal.hpp"

namespace tarvo::database::raw {

Status Exec(const Context& ctx, DB& db, const std::string& script) {
  auto c = acquire(ctx, db);
  if (!c) return Fail(std::move(c.error()));
  return c->exec(script.c_str());
}

Result<int64_t> QueryInt(const Context& ctx, DB& db, const std::string& query) {
  auto c = acquire(ctx, db);
  if (!c) return Fail(std::move(c.error()));
  return sql::queryInt(*c, query.c_str());
}

ItemTexts SearchTexts(std::string_view title, std::string_view description, std::string_view content) {
  database::SearchTexts t = searchTextValues(title, description, content);
  return {t.folded, t.caseText(), t.lowerText(), t.exactText};
}

}  // namespace tarvo::database::raw
