/*
 * Renders an error and everything beneath it as indented text, recursing depth first: an error's
 * own line, then its cause's subtree, then the subtrees of its joined errors, two spaces deeper.
 */
#include "testing/status_testing.hpp"

namespace tarvo::testing {
namespace {

void describeInto(const Error& err, int depth, std::string_view label, std::string& out) {
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  out.append(label);
  out += err.message();
  out += '\n';
  if (const Error* cause = err.cause()) describeInto(*cause, depth + 1, "caused by: ", out);
  for (const Error& j : err.joined()) describeInto(j, depth + 1, "joined: ", out);
}

}  // namespace

std::string describeChain(const Error& err) {
  std::string out;
  describeInto(err, 0, "", out);
  return out;
}

}  // namespace tarvo::testing
