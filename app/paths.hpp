#pragma once
// Platform folders and the folder opener. The Linux implementation is in
// platform_linux.cpp.

#include <filesystem>
#include <optional>
#include <string_view>

#include "engine/base/error.hpp"

namespace tovalin::app {

// The application's configuration folder: $XDG_CONFIG_HOME/ID (default
// ~/.config/ID) on Linux, ~/Library/Application Support/ID on macOS.
Result<std::filesystem::path> app_config_dir();

// The application's log folder: $XDG_STATE_HOME/ID/logs (default
// ~/.local/state/ID/logs) on Linux, ~/Library/Logs/ID on macOS.
Result<std::filesystem::path> app_log_dir();

// The running program's own file; empty when the system does not say.
std::filesystem::path executable_path();

// The resource folder (FFmpeg and the interface's data) of the program at
// `executable`: "resources" beside it in a build tree, else PREFIX/share/tovalin
// for PREFIX/bin/PROGRAM (an installation moved anywhere), else `installed`
// (the folder configured at build time) when it exists.
std::optional<std::filesystem::path> resolve_resource_dir(const std::filesystem::path& executable,
                                                          const std::filesystem::path& installed);

// The system program that shows a folder in the file manager.
inline constexpr std::string_view kFolderOpenerLinux = "xdg-open";
inline constexpr std::string_view kFolderOpenerMacos = "open";

// Starts the platform's folder opener with `dir` as its one argument,
// without a shell and without waiting for it; the child is reaped in the
// background so that no zombie is left. Fails only if it cannot be started.
[[nodiscard]] Result<void> open_folder(const std::filesystem::path& dir);

}  // namespace tovalin::app
