#pragma once
// File names on the command line. Linux allows any bytes but "/" and NUL in
// a name; the application's records carry paths as UTF-8 text. These helpers
// show a name exactly (escaping what a terminal would not show) and decide
// which names can be handed to the application unchanged.

#include <optional>
#include <string>
#include <string_view>

namespace tovalin::cli {

// The name as a terminal can show it: valid UTF-8 stays as it is; bytes that
// are not valid UTF-8 and control characters are written as \xNN (\n, \t as
// such), and a backslash as \\ when anything needed escaping, so the shown
// text always tells what the bytes are.
std::string printable(std::string_view bytes);

// Why a path given as an option value or argument cannot be used, or nothing
// when it can: the application records paths as UTF-8 text, so a path that
// is not valid UTF-8 would come back altered.
std::optional<std::string> unusable_path_reason(std::string_view path);

// The bytes with every byte that is not part of valid UTF-8 replaced by "_"
// (a name to suggest in place of one that cannot be used).
std::string utf8_underscored(std::string_view bytes);

// The word as a POSIX shell reads it back unchanged: as it is when it holds
// only characters no shell treats specially, else in single quotes (a quote
// inside written '\''). A word with control characters or bytes that are not
// UTF-8 is written in $'...' with \xNN escapes, so that nothing printed can
// act on the terminal.
std::string shell_quote(std::string_view word);

// True when the last component of `path` (after trailing slashes) names no
// folder that could be created: "", ".", "..", "/" and the like.
bool names_no_folder(std::string_view path);

}  // namespace tovalin::cli
