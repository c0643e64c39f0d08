#pragma once
// Platform pieces of starting a child process. Everything declared here runs
// in a freshly forked child before exec and must stay async-signal-safe.

#include <sys/types.h>

namespace tovalin::engine::platform {

// Arranges for the child to be killed when its parent dies, however it dies.
// Returns false when the expected parent is already gone (the child must then
// end at once).
bool child_die_with_parent(pid_t expected_parent) noexcept;

// Makes sure no descriptor from 3 upwards survives exec. `keep_fd` (already
// close-on-exec) must stay usable until exec; `max_fd` is the descriptor limit
// computed before forking, for the slow fallback.
bool child_close_descriptors(int keep_fd, long max_fd) noexcept;

}  // namespace tovalin::engine::platform
