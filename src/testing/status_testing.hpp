// Expectations on Result and Status values that print the error's whole
// chain (each cause and joined error on its own line) when they fail:
//
//   ASSERT_OK(db);            // db is a Result<DB>
//   EXPECT_OK(store.Save(ctx, groups));
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <string>

#include "base/error.hpp"

namespace tarvo::testing {

// The message of `err`, then each wrapped cause and joined error indented
// below the error it belongs to.
std::string describeChain(const Error& err);

// The predicate-formatter behind EXPECT_OK and ASSERT_OK.
template <class T>
::testing::AssertionResult isOk(const char* expression, const std::expected<T, Error>& result) {
  if (result) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << expression << " failed:\n" << describeChain(result.error());
}

}  // namespace tarvo::testing

#define EXPECT_OK(expression) EXPECT_PRED_FORMAT1(::tarvo::testing::isOk, expression)
#define ASSERT_OK(expression) ASSERT_PRED_FORMAT1(::tarvo::testing::isOk, expression)
