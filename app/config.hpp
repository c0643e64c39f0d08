/*
 * Names and version strings compiled into the program; kVersion and kFfmpegTag come from macros
 * the build must define.
 */
#pragma once
// Compiled-in application configuration.

#include <string_view>

namespace tovalin::app::config {

inline constexpr std::string_view kProductName = "Tovalin";
inline constexpr std::string_view kVersion = TOVALIN_VERSION;
inline constexpr std::string_view kIdentifier = "io.tovalin.Tovalin";
inline constexpr std::string_view kFfmpegTag = TOVALIN_FFMPEG_TAG;

}  // namespace tovalin::app::config
