// Access to a store below its API, for benchmarks and test tools: SQL on
// its one connection (a pragma, ANALYZE, a row count) and the derived
// search texts an insert writes. Defined in tarvo_database itself so that
// an optimised benchmark build without the test framework links it; the
// program never calls it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "database/database.hpp"

namespace tarvo::database::raw {

// Runs an SQL script (constant text) on the store's connection.
Status Exec(const Context& ctx, DB& db, const std::string& script);
// The one integer a query returns.
Result<int64_t> QueryInt(const Context& ctx, DB& db, const std::string& query);

// The four search-text columns of an item as an insert writes them.
struct ItemTexts {
  std::string folded;     // search_text
  std::string caseText;   // search_text_case
  std::string lowerText;  // search_text_lower
  std::string exactText;  // search_text_exact
};
ItemTexts SearchTexts(std::string_view title, std::string_view description, std::string_view content);

}  // namespace tarvo::database::raw
