#pragma once
// Small text helpers: UTF-8 checks and lossy conversion of paths to text.

#include <filesystem>
#include <string>
#include <string_view>

namespace tovalin::app {

// True if the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// A path as UTF-8 text (invalid bytes replaced by U+FFFD).
inline std::string path_text(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

}  // namespace tovalin::app
