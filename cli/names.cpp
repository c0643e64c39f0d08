/*
 * Walks names byte by byte and keeps, escapes or replaces each piece. utf8_sequence steps over
 * each valid UTF-8 character; printable, utf8_underscored and shell_quote share that stepping.
 */
#include "cli/names.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "engine/base/unicode.hpp"

namespace tovalin::cli {
namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0.
size_t utf8_sequence(std::string_view s) {
  // Tries the shortest prefix first, from one to four bytes. It gives 0 when no prefix validates,
  // and callers treat that as one bad byte.
  for (size_t n = 1; n <= 4 && n <= s.size(); ++n) {
    if (engine::is_valid_utf8(s.substr(0, n))) return n;
  }
  return 0;
}

// Writes `bytes` with escapes; returns whether anything needed one.
bool render(std::string_view bytes, bool double_backslash, std::string& out) {
  bool escaped = false;
  for (size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    size_t n = c < 0x80 ? 1 : utf8_sequence(bytes.substr(i));
    if (c == '\n' || c == '\t') {
      out += c == '\n' ? "\\n" : "\\t";
      escaped = true;
    } else if (c < 0x20 || c == 0x7f || n == 0) {
      out += fmt::format("\\x{:02X}", c);
      escaped = true;
      n = 1;
    } else if (c == '\\' && double_backslash) {
      out += "\\\\";
    } else {
      out.append(bytes.substr(i, n));
    }
    i += n;
  }
  return escaped;
}

}  // namespace

std::string printable(std::string_view bytes) {
  std::string plain;
  // The first pass leaves backslashes alone, and when nothing was escaped its result is the bytes
  // themselves. For example, a\b stays a\b, but a\b followed by a tab becomes a\\b\t.
  if (!render(bytes, false, plain)) return plain;
  // Escapes were written: double the literal backslashes too, so that a name
  // holding the text "\x41" is told apart from one holding the byte 0x41.
  std::string escaped;
  render(bytes, true, escaped);
  return escaped;
}

std::optional<std::string> unusable_path_reason(std::string_view path) {
  if (!engine::is_valid_utf8(path)) return std::string("the name is not valid UTF-8");
  return std::nullopt;
}

std::string utf8_underscored(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    const size_t n = c < 0x80 ? 1 : utf8_sequence(bytes.substr(i));
    if (n == 0) {
      out.push_back('_');
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool names_no_folder(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return last.empty() || last == "." || last == "..";
}

std::string shell_quote(std::string_view word) {
  if (word.empty()) return "''";
  const bool plain = std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
  });
  if (plain) return std::string(word);
  const bool needs_escapes =
      !engine::is_valid_utf8(word) ||
      std::any_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  if (!needs_escapes) {
    std::string out = "'";
    for (char c : word) {
      if (c == '\'') {
        // Closes the quote, adds an escaped quote and reopens it, so it's becomes 'it'\''s'.
        out += "'\\''";
      } else {
        out.push_back(c);
      }
    }
    return out + "'";
  }
  std::string out = "$'";
  for (size_t i = 0; i < word.size();) {
    const size_t n = utf8_sequence(word.substr(i));
    const unsigned char c = static_cast<unsigned char>(word[i]);
    // Inside $'...' a bad byte or control character becomes a lower-case \xNN, and a quote or
    // backslash is preceded by a backslash.
    if (n == 0 || c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
    } else if (c == '\'' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
      ++i;
    } else {
      out.append(word.substr(i, n));
      i += n;
    }
  }
  return out + "'";
}

}  // namespace tovalin::cli
