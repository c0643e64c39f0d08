/*
 * Reads Linux /proc to list every child of every thread of this process and to tell whether a
 * process is gone or a zombie. wait_process_ended polls that check every 5 ms until it holds or
 * the deadline passes.
 */
#include "tests/support/children.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace tovalin::test {
namespace fs = std::filesystem;

std::vector<pid_t> child_pids() {
  std::vector<pid_t> out;
  std::error_code ec;
  // With an error code, an unreadable /proc gives an empty list instead of throwing.
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "children");
    pid_t pid;
    while (in >> pid) out.push_back(pid);
  }
  return out;
}

bool process_ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  // A stat file that cannot be opened means the process no longer exists.
  if (!in) return true;
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // "pid (comm) S ...": the state follows the last ')'.
  const auto close = stat.rfind(')');
  // Text too short to hold a state after ')' counts as ended.
  if (close == std::string::npos || close + 2 >= stat.size()) return true;
  const char state = stat[close + 2];
  return state == 'Z' || state == 'X';
}

bool wait_process_ended(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (process_ended(pid)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace tovalin::test
