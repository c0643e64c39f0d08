/*
 * Chains errors and builds them from operating-system errors: wrapping moves the cause's message
 * to the front of the cause list, and full_text joins them back with ": ".
 */
#include "engine/base/error.hpp"

#include <cstring>

namespace tovalin {

// Code, OS number and details are taken from the cause, so wrapping never loses the
// classification. Wrapping "disk full" with "write failed" gives causes ["disk full"] and the text
// "write failed: disk full".
Error::Error(std::string message, Error cause)
    : code_(cause.code_), os_error_(cause.os_error_), message_(std::move(message)), details_(std::move(cause.details_)) {
  causes_.reserve(cause.causes_.size() + 1);
  causes_.push_back(std::move(cause.message_));
  for (auto& c : cause.causes_) causes_.push_back(std::move(c));
}

Error Error::from_errno(int err) {
  return from_error_code(std::error_code(err, std::generic_category()));
}

Error Error::from_error_code(const std::error_code& ec) {
  // Match the platform's own description, e.g. "No such file or directory (os error 2)".
  Error e(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  // Only generic and system categories set an OS number. Other categories keep 0 but still show
  // their value in the text.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) e.os_error_ = ec.value();
  return e;
}

std::string Error::full_text() const {
  std::string out = message_;
  for (const auto& c : causes_) {
    out += ": ";
    out += c;
  }
  return out;
}

Error Error::context(std::string message) const& { return Error(std::move(message), *this); }

Error Error::context(std::string message) && { return Error(std::move(message), std::move(*this)); }

}  // namespace tovalin
