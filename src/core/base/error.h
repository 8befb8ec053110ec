// Errors as values: an error carries its text, a kind that survives wrapping,
// and the wrapped cause so callers can still inspect it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vorn {

enum class ErrorKind {
  generic,
  canceled,  // the context was cancelled
  timeout,   // a deadline or network time-out passed
  notExist,  // a file or folder does not exist
};

class [[nodiscard]] Error {
 public:
  Error() = default;  // no error
  explicit Error(std::string text, ErrorKind kind = ErrorKind::generic)
      : state_(std::make_shared<State>(State{std::move(text), kind, nullptr})) {}

  // "<prefix><cause text>", keeping the cause reachable and its kind.
  static Error wrap(std::string prefix, const Error& cause) {
    if (!cause) return Error(std::move(prefix));
    Error e;
    e.state_ = std::make_shared<State>(
        State{std::move(prefix) + cause.text(), cause.kind(), cause.state_});
    return e;
  }

  // An error with a text of its own that keeps the cause reachable and its
  // kind: for a detailed text whose short form the cause carries.
  static Error withCause(std::string text, const Error& cause) {
    if (!cause) return Error(std::move(text));
    Error e;
    e.state_ = std::make_shared<State>(State{std::move(text), cause.kind(), cause.state_});
    return e;
  }

  explicit operator bool() const { return state_ != nullptr; }
  const std::string& text() const {
    static const std::string empty;
    return state_ ? state_->text : empty;
  }
  ErrorKind kind() const { return state_ ? state_->kind : ErrorKind::generic; }
  bool is(ErrorKind k) const { return state_ && state_->kind == k; }
  // The wrapped cause, or no error.
  Error cause() const {
    Error e;
    if (state_) e.state_ = state_->cause;
    return e;
  }

 private:
  struct State {
    std::string text;
    ErrorKind kind;
    std::shared_ptr<const State> cause;
  };
  std::shared_ptr<const State> state_;
};

// A value or an error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() & { return value_.value(); }
  const T& value() const& { return value_.value(); }
  T&& value() && { return std::move(value_).value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  Error error() const { return ok() ? Error() : error_; }

 private:
  // Two members rather than a std::variant<T, Error>: GCC 12 at -O3 takes the
  // Error inside the variant's storage for uninitialised on move assignment
  // (a false -Wmaybe-uninitialized that stops -Werror builds).
  std::optional<T> value_;
  Error error_;
};

// The text of a C library error number, as "<op> <path>: <strerror>".
std::string errnoText(int err);
Error pathError(const std::string& op, const std::string& path, int err);

}  // namespace vorn
