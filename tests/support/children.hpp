#pragma once
// Test helpers for child processes: what this process still has as children
// (running or zombie), and whether some other process has ended.

#include <sys/types.h>

#include <chrono>
#include <vector>

namespace tovalin::test {

// Every child of every thread of this process, zombies included.
std::vector<pid_t> child_pids();

// Whether the process has ended (no longer exists, or is a zombie).
bool process_ended(pid_t pid);

// Polls process_ended until it holds or the time is up.
bool wait_process_ended(pid_t pid, std::chrono::milliseconds limit);

}  // namespace tovalin::test
