// Result: the value of a Client call, or why it failed.
#pragma once

#include <kivoftp/Constants.h>
#include <kivoftp/Export.h>
#include <kivoftp/Status.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kivo {

/// Why a Client call failed: the library's status with its text, the server's last reply to
/// the call, and what the call concerned.
struct Error {
  /// The library's status (makeError of an ErrorConstants code).
  Status status = 0;
  /// What went wrong in words: the library's description, which quotes a refusing server.
  std::string text{};
  /// The code of the server's last reply to the call (0 when none came).
  int replyCode = 0;
  /// The text of that reply, without its line end.
  std::string replyText{};
  /// The server the call went to.
  std::string host{};
  /// The remote or local path the call concerned ("" when none).
  std::string path{};

  /// The ErrorConstants code of status.
  int code() const { return static_cast<int>(errorCode(status)); }
  /// One line for a person: "HOST: PATH: TEXT (error N; server: REPLY)".
  std::string message() const {
    std::string line = host.empty() ? std::string() : host + ": ";
    if (!path.empty()) line += path + ": ";
    line += text + " (error " + std::to_string(code());
    if (replyCode != 0) line += "; server: " + replyText;
    return line + ")";
  }
};

/// The exception of the throwing conveniences (Result::value on a failure, orThrow).
class KIVO_API ClientError : public std::runtime_error {
public:
  /// Carries error, whose message() is what().
  explicit ClientError(Error error)
      : std::runtime_error(error.message()), error_(std::move(error)) {}
  /// The failure.
  const Error& error() const { return error_; }

private:
  Error error_;
};

/// The value of a call, or its Error. Test it (ok() or as a bool) before taking the value;
/// value() throws ClientError on a failure, operator* and -> do not check.
template <class T> class [[nodiscard]] Result {
public:
  /// A success holding value.
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  /// A failure.
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  /// True for a success.
  bool ok() const { return state_.index() == 0; }
  /// True for a success.
  explicit operator bool() const { return ok(); }

  /// The value; throws ClientError on a failure.
  T& value() & {
    check();
    return std::get<0>(state_);
  }
  /// The value; throws ClientError on a failure.
  const T& value() const& {
    check();
    return std::get<0>(state_);
  }
  /// The value, moved out; throws ClientError on a failure.
  T value() && {
    check();
    return std::move(std::get<0>(state_));
  }
  /// The value of a success (unchecked).
  T& operator*() { return *std::get_if<0>(&state_); }
  /// The value of a success (unchecked).
  T* operator->() { return std::get_if<0>(&state_); }
  /// The value of a success (unchecked).
  const T& operator*() const { return *std::get_if<0>(&state_); }
  /// The value of a success (unchecked).
  const T* operator->() const { return std::get_if<0>(&state_); }
  /// The failure; an empty Error for a success.
  const Error& error() const {
    static const Error none;
    const Error* e = std::get_if<1>(&state_);
    return e != nullptr ? *e : none;
  }

private:
  void check() const {
    if (!ok()) throw ClientError(std::get<1>(state_));
  }
  std::variant<T, Error> state_;
};

/// A call with nothing to return but its success.
template <> class [[nodiscard]] Result<void> {
public:
  /// A success.
  Result() = default;
  /// A failure.
  Result(Error error) : error_(std::move(error)) {}

  /// True for a success.
  bool ok() const { return !error_.has_value(); }
  /// True for a success.
  explicit operator bool() const { return ok(); }
  /// Throws ClientError on a failure.
  void value() const {
    if (error_) throw ClientError(*error_);
  }
  /// The failure; an empty Error for a success.
  const Error& error() const {
    static const Error none;
    return error_ ? *error_ : none;
  }

private:
  std::optional<Error> error_;
};

/// The value of result, or its failure thrown as ClientError.
template <class T> T orThrow(Result<T> result) {
  if constexpr (std::is_void_v<T>)
    result.value();
  else
    return std::move(result).value();
}

} // namespace kivo
