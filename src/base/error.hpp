// Errors as values: a message, an optional wrapped cause, identity for
// sentinel errors and typed payloads found through the chain.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

namespace tarvo {

class Error {
 public:
  // A plain error with the given message.
  explicit Error(std::string message);
  // An error whose full message is `message` and which wraps `cause`
  // (the message normally already contains the cause's text).
  Error(std::string message, Error cause);

  const std::string& message() const { return node_->message; }
  // The wrapped cause, or nullptr.
  const Error* cause() const { return node_->cause.get(); }
  // The errors joined into this one (empty unless made by Join).
  const std::vector<Error>& joined() const { return node_->joined; }

  // Two errors are the same error when one is a copy of the other.
  bool sameAs(const Error& other) const { return node_ == other.node_; }

  // An error carrying a value of type T, found again with As<T>.
  template <class T>
  static Error Typed(T value, std::string message) {
    Error e(std::move(message));
    e.node_->payload = std::make_shared<const T>(std::move(value));
    e.node_->payloadType = &typeid(T);
    return e;
  }
  template <class T>
  static Error Typed(T value, std::string message, Error cause) {
    Error e(std::move(message), std::move(cause));
    e.node_->payload = std::make_shared<const T>(std::move(value));
    e.node_->payloadType = &typeid(T);
    return e;
  }

  // The payload of this very error when it is a T, else nullptr.
  template <class T>
  const T* payload() const {
    if (node_->payloadType == nullptr || *node_->payloadType != typeid(T)) return nullptr;
    return static_cast<const T*>(node_->payload.get());
  }

  friend Error Join(std::vector<Error> errors);

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Error> cause;
    std::vector<Error> joined;
    std::shared_ptr<const void> payload;
    const std::type_info* payloadType = nullptr;
  };
  std::shared_ptr<Node> node_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

// "<action>: <cause>", keeping the cause.
Error Wrap(std::string_view action, Error cause);

// Several failures as one error; the message has one line per error.
// Requires at least one error.
Error Join(std::vector<Error> errors);

// Whether `target` (a sentinel, compared by identity) is `err` or anything it wraps or joins.
bool Is(const Error& err, const Error& target);

// The first payload of type T in the chain of `err`, depth first.
template <class T>
const T* As(const Error& err) {
  if (const T* p = err.payload<T>()) return p;
  if (const Error* c = err.cause()) {
    if (const T* p = As<T>(*c)) return p;
  }
  for (const Error& j : err.joined()) {
    if (const T* p = As<T>(j)) return p;
  }
  return nullptr;
}

// The message of an optional error, "<nil>" when absent.
template <class E>
std::string messageOrNil(const E& e) {
  return e ? e->message() : std::string("<nil>");
}

}  // namespace tarvo
