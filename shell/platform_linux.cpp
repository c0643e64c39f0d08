#include "shell/platform.hpp"

#include "app/paths.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>


#ifndef TOVALIN_INSTALL_DATADIR
#define TOVALIN_INSTALL_DATADIR "/usr/local/share"
#endif

namespace tovalin::shell {
namespace fs = std::filesystem;

fs::path executable_path() { return app::executable_path(); }

std::optional<fs::path> resolve_resource_dir(const fs::path& executable) {
  return app::resolve_resource_dir(executable, fs::path(TOVALIN_INSTALL_DATADIR) / "tovalin");
}

void restart_process(const fs::path& executable, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The path resolved at start-up names the installed file, so a program
  // swapped in by an update is the one that starts; /proc/self/exe would
  // still point at the replaced file.
  std::error_code ec;
  if (!executable.empty() && fs::exists(executable, ec)) execv(executable.c_str(), argv.data());
  execv("/proc/self/exe", argv.data());
}

std::vector<int> inherited_children() {
  std::vector<int> children;
  const pid_t self = getpid();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": the command may hold spaces and parentheses.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == self)
      children.push_back(std::stoi(name));
  }
  return children;
}

}  // namespace tovalin::shell
