/*
 * Builds the quoted, escaped single-line form of free text for the log format, and hands out the
 * same per-target logger that target_logger creates.
 */
#include "app/log_format.hpp"

#include "app/logging.hpp"


#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "engine/base/text.hpp"

namespace tovalin::app {

namespace {

// Decodes the code point at s[i] (valid UTF-8) and advances i.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  // The lead byte sets the length (below 0x80 one byte, below 0xE0 two, below 0xF0 three, else
  // four); continuation bytes and the end of s are not checked, so s must be valid UTF-8.
  auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += static_cast<std::size_t>(len);
  return cp;
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  // Repairing invalid UTF-8 first is what lets next_code_point assume well-formed input.
  const std::string valid = engine::utf8_lossy(text);
  std::string out;
  out.reserve(valid.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < valid.size()) {
    std::size_t start = i;
    char32_t cp = next_code_point(valid, i);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
          out.append(valid, start, i - start);
        }
    }
  }
  out += '"';
  return out;
}

std::shared_ptr<spdlog::logger> logger_for(const std::string& target) { return target_logger(target); }

}  // namespace tovalin::app
