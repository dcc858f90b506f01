/*
 * Keeps each error in a shared node, so that copies stay the same error, and searches causes and
 * joined errors depth first for one by identity.
 */
#include "base/error.hpp"

#include <fmt/format.h>

namespace tarvo {

Error::Error(std::string message) : node_(std::make_shared<Node>()) {
  node_->message = std::move(message);
}

Error::Error(std::string message, Error cause) : Error(std::move(message)) {
  node_->cause = std::make_shared<const Error>(std::move(cause));
}

Error Wrap(std::string_view action, Error cause) {
  // The text is taken here because the return below moves cause away.
  std::string msg = fmt::format("{}: {}", action, cause.message());
  return Error(std::move(msg), std::move(cause));
}

Error Join(std::vector<Error> errors) {
  std::string msg;
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i) msg += '\n';
    msg += errors[i].message();
  }
  Error e(std::move(msg));
  // Moved only now, after the loop has read each message.
  e.node_->joined = std::move(errors);
  return e;
}

bool Is(const Error& err, const Error& target) {
  if (err.sameAs(target)) return true;
  if (const Error* c = err.cause(); c && Is(*c, target)) return true;
  for (const Error& j : err.joined()) {
    if (Is(j, target)) return true;
  }
  return false;
}

}  // namespace tarvo
