#pragma once
// Error records as the user reads them: the code, and the English texts of the
// message catalogue for it (the record's own texts when the catalogue has no
// entry).

#include <string>

#include <nlohmann/json.hpp>

namespace tovalin::cli {

struct ShownError {
  std::string code;
  std::string message;
  std::string suggestion;
  std::string detail;
};

// Accepts anything a command answered with: an error record, or a plain
// string or other value (shown as INTERNAL_ERROR with the value as detail).
template <class J>
ShownError show_error(const J& error);

// "tovalin-cli: CODE: message\n  suggestion\n  detail: ...\n"
std::string render_error(const ShownError& e);

}  // namespace tovalin::cli
