#pragma once
// Error values of the media engine and application service.
//
// An Error is a fixed message plus a chain of causes. Its full text is the
// message followed by ": " and each cause's message in order. Functions that
// can fail return Result<T>; nothing throws across a module boundary.

#include <cassert>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace tovalin {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause);

  // An operating-system error, rendered the way the platform describes it.
  static Error from_errno(int err);
  static Error from_error_code(const std::error_code& ec);

  const std::string& message() const { return message_; }
  // Causes in order, outermost first.
  const std::vector<std::string>& causes() const { return causes_; }

  // "message: cause1: cause2 ..."
  std::string full_text() const;

  // Wraps this error as the cause of a new message.
  [[nodiscard]] Error context(std::string message) const&;
  [[nodiscard]] Error context(std::string message) &&;

  bool operator==(const Error&) const = default;

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  Error& error() & { assert(!ok()); return std::get<1>(v_); }
  const Error& error() const& { assert(!ok()); return std::get<1>(v_); }
  Error&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

  // Wraps an error as the cause of a new message; a value passes unchanged.
  Result context(std::string message) && {
    if (ok()) return std::move(*this);
    return std::move(error()).context(std::move(message));
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : e_(std::move(error)), has_error_(true) {}  // NOLINT

  bool ok() const { return !has_error_; }
  explicit operator bool() const { return ok(); }

  Error& error() & { assert(!ok()); return e_; }
  const Error& error() const& { assert(!ok()); return e_; }
  Error&& error() && { assert(!ok()); return std::move(e_); }

  Result context(std::string message) && {
    if (ok()) return {};
    return std::move(e_).context(std::move(message));
  }

 private:
  Error e_{""};
  bool has_error_ = false;
};

inline Result<void> ok() { return {}; }

}  // namespace tovalin

// Propagates the error of a Result-returning expression.
#define TOVALIN_TRY(expr)                                 \
  do {                                                    \
    auto&& tovalin_try_result_ = (expr);                  \
    if (!tovalin_try_result_.ok())                        \
      return std::move(tovalin_try_result_).error();      \
  } while (0)
