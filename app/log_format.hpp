#pragma once
// Pieces of the one-line "event=NAME key=value ..." log format.

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

namespace tovalin::app {

// A free text as a double-quoted string with backslash escapes, so that a
// multi-line value stays on one line: debug_quoted("a\"b\nc") == "\"a\\\"b\\nc\"".
// Escapes \" \\ \n \r \t \0 and other control characters as \u{hex};
// invalid UTF-8 becomes U+FFFD.
std::string debug_quoted(std::string_view text);

// The logger of a target (e.g. "tovalin_app_lib"), created with the default
// logger's sinks if nobody has registered it yet. Safe from any thread.
std::shared_ptr<spdlog::logger> logger_for(const std::string& target);

}  // namespace tovalin::app
