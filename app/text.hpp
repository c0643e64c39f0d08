#pragma once
// Small text helpers: UTF-8 checks and lossy conversion of paths to text.
// The service shares the engine's implementations, so a path reads the same
// in an error detail, a log line and a reply.

#include <filesystem>
#include <string>

#include "engine/base/text.hpp"
#include "engine/base/unicode.hpp"

namespace tovalin::app {

using engine::is_valid_utf8;
using engine::utf8_lossy;

// A path as UTF-8 text (invalid bytes replaced by U+FFFD).
inline std::string path_text(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

}  // namespace tovalin::app
