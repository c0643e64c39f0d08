#pragma once
// Runs one invocation through the application's command table, as the window
// does: plan, start the task, follow "task://updated" until the final
// snapshot; or probe, or list.

#include <cstdio>
#include <filesystem>
#include <optional>

#include "cli/args.hpp"

namespace tovalin::cli {

struct Io {
  std::FILE* out = stdout;  // results (file paths, JSON lines)
  std::FILE* err = stderr;  // messages, the progress line, errors
  bool progress = false;    // draw the progress line on err
};

// Exit status: 0 done, 1 refused or failed, 130 cancelled.
int run_invocation(const Invocation& inv, const Io& io, std::optional<std::filesystem::path> resource_dir);

}  // namespace tovalin::cli
