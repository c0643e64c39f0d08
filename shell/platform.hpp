#pragma once
// Platform services of the desktop program (Linux now; a macOS version of
// these functions will sit beside platform_linux.cpp).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovalin::shell {

// The running program's file, resolved at start-up (before any update can
// replace it), or empty if it cannot be found.
std::filesystem::path executable_path();

// The application's resource folder: `resources` beside the program in a
// build tree, PREFIX/share/tovalin when installed; none if neither exists.
std::optional<std::filesystem::path> resolve_resource_dir(const std::filesystem::path& executable);

// Replaces the process with a fresh start of the program with the same
// arguments. Returns only if that failed (with errno set).
void restart_process(const std::filesystem::path& executable, const std::vector<std::string>& args);

// Processes that are already this process's children at start-up: after a
// restart by exec, the previous image's helpers (web processes) are still
// ours and must be reaped once they end.
std::vector<int> inherited_children();

}  // namespace tovalin::shell
