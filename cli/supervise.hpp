#pragma once
// Keeps a task's FFmpeg children out of reach of the terminal's Ctrl-C.
//
// A terminal sends SIGINT to its whole foreground process group. FFmpeg
// children in that group would stop on their own and exit with an error,
// racing the program's own cancellation (the task would end "failed"
// instead of "cancelled"). So the work runs in a child process with a
// process group of its own, and this process stays in the foreground: it
// forwards SIGINT, SIGTERM, SIGHUP and SIGQUIT to the worker, suspends and
// resumes the worker's group with Ctrl-Z / fg, and exits with the worker's
// status.

#include <optional>

namespace tovalin::cli {

// In the worker: returns nullopt and the caller goes on with the work.
// In the supervisor: returns the worker's exit status once it has ended.
// When the worker cannot be started, returns nullopt and the work runs here.
std::optional<int> run_work_in_own_group();

}  // namespace tovalin::cli
