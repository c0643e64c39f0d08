#pragma once
// Error values of the media engine and application service.
//
// An Error is a code, the operating-system error number where there is one,
// a fixed message and a chain of causes. Its full text is the message followed
// by ": " and each cause's message in order. Wrapping an error with context()
// keeps its code and error number, so the service can classify a failure by
// what happened, not by the words of its text. Functions that can fail return
// Result<T>; nothing throws across a module boundary.

#include <cassert>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace tovalin {

// What kind of failure an error is. The service maps each code to the error
// record the user sees; Unclassified errors fall back to matching FFmpeg's
// own messages.
enum class ErrorCode {
  Unclassified,
  Cancelled,           // the task was cancelled by the user
  EngineUnavailable,   // ffmpeg or ffprobe is missing or cannot be started
  InputUnreadable,     // an input file cannot be read or probed
  InputInvalid,        // an input was read but holds no usable media
  InputTruncated,      // an input's content is much shorter than its header claims
  InvalidOptions,      // the requested operation's parameters cannot work
  FastSplitTiming,     // key frames cannot satisfy a fast split's timing
  OutputFailed,        // the output folder or disk failed (create, write, publish)
  OutputSizeExceeded,  // a size split could not keep a part under its limit
  ValidationFailed,    // an output was written but failed a check
  MergeIncompatible,   // inputs cannot be joined by stream copy
  ExactUnsupported,    // the video's codec, container or index does not allow exact cuts
  ProcessFailed,       // FFmpeg or ffprobe ran and failed
};

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(ErrorCode code, std::string message) : code_(code), message_(std::move(message)) {}
  Error(std::string message, Error cause);

  // An operating-system error, rendered the way the platform describes it.
  static Error from_errno(int err);
  static Error from_error_code(const std::error_code& ec);

  ErrorCode code() const { return code_; }
  // The operating-system error number behind this error, 0 when none.
  int os_error() const { return os_error_; }
  // Sets the code (and keeps everything else); for tagging an error where its
  // meaning becomes known.
  [[nodiscard]] Error with_code(ErrorCode code) const& {
    Error e = *this;
    e.code_ = code;
    return e;
  }
  [[nodiscard]] Error with_code(ErrorCode code) && {
    code_ = code;
    return std::move(*this);
  }

  // Structured facts about the failure for the user's record, as compact
  // JSON text (empty when there are none); kept by context() like the code.
  const std::string& details() const { return details_; }
  [[nodiscard]] Error with_details(std::string json) && {
    details_ = std::move(json);
    return std::move(*this);
  }

  const std::string& message() const { return message_; }
  // Causes in order, outermost first.
  const std::vector<std::string>& causes() const { return causes_; }

  // "message: cause1: cause2 ..."
  std::string full_text() const;

  // Wraps this error as the cause of a new message; code and OS error number
  // are kept.
  [[nodiscard]] Error context(std::string message) const&;
  [[nodiscard]] Error context(std::string message) &&;

  bool operator==(const Error&) const = default;

 private:
  ErrorCode code_ = ErrorCode::Unclassified;
  int os_error_ = 0;
  std::string message_;
  std::vector<std::string> causes_;
  std::string details_;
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
