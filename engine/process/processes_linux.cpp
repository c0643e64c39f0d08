// Linux implementation of the child start-up pieces.
#ifdef __linux__

#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "engine/process/process_platform.hpp"

namespace tovalin::engine::platform {

bool child_die_with_parent(pid_t expected_parent) noexcept {
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
  // The parent may have died before the signal was armed; the child has then
  // been re-parented and would never receive it.
  return getppid() == expected_parent;
}

namespace {
int sys_close_range(unsigned first, unsigned last, unsigned flags) noexcept {
  return static_cast<int>(syscall(SYS_close_range, first, last, flags));
}
}  // namespace

bool child_close_descriptors(int keep_fd, long max_fd) noexcept {
  // Linux 5.11+: mark everything close-on-exec in one call; keep_fd stays
  // open until exec.
  if (sys_close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return true;
  const auto keep = static_cast<unsigned>(keep_fd);
  if (errno == EINVAL) {
    // Linux 5.9 and 5.10: close_range without the flag; close around keep_fd.
    const bool below = keep <= 3 || sys_close_range(3, keep - 1, 0) == 0;
    if (below && sys_close_range(keep + 1, ~0U, 0) == 0) return true;
  }
  // No close_range at all: close one by one.
  for (long fd = 3; fd < max_fd; ++fd)
    if (fd != keep_fd) close(static_cast<int>(fd));
  return true;
}

}  // namespace tovalin::engine::platform

#endif  // __linux__
