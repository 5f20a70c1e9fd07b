// Parsed<T>: the value a parser produced, or the reason it could not.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace kivoftp {

/// A parse result: a value, or an error text meant for the user.
template <typename T> class Parsed {
public:
  /// A successful result.
  Parsed(T value) : value_(std::move(value)) {}
  /// A failed result with its reason, and the exit status it asks for (0: the caller's).
  static Parsed failure(std::string error, int exitCode = 0) {
    Parsed result;
    result.error_ = std::move(error);
    result.exitCode_ = exitCode;
    return result;
  }

  /// True when there is a value.
  explicit operator bool() const { return value_.has_value(); }
  /// The value (only when there is one).
  const T& operator*() const { return *value_; }
  const T* operator->() const { return &*value_; }
  /// Why parsing failed ("" on success).
  const std::string& error() const { return error_; }
  /// The exit status the failure asks for; 0 leaves the choice to the caller.
  int exitCode() const { return exitCode_; }

private:
  Parsed() = default;
  std::optional<T> value_;
  std::string error_;
  int exitCode_ = 0;
};

} // namespace kivoftp
