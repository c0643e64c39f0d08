// Linux implementation of the platform folders and the folder opener.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/config.hpp"
#include "app/paths.hpp"

extern char** environ;

namespace tovalin::app {
namespace fs = std::filesystem;
namespace {

// An XDG base folder: the variable if it holds an absolute path, otherwise
// the fallback below $HOME.
Result<fs::path> xdg_base(const char* variable, const char* home_relative) {
  if (const char* v = std::getenv(variable); v && v[0] == '/') return fs::path(v);
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') {
    return Error(std::string("neither ") + variable + " nor HOME is set to an absolute path");
  }
  return fs::path(home) / home_relative;
}

}  // namespace

Result<fs::path> app_config_dir() {
  auto base = xdg_base("XDG_CONFIG_HOME", ".config");
  if (!base.ok()) return std::move(base).error();
  return *base / std::string(config::kIdentifier);
}

Result<fs::path> app_log_dir() {
  auto base = xdg_base("XDG_STATE_HOME", ".local/state");
  if (!base.ok()) return std::move(base).error();
  return *base / std::string(config::kIdentifier) / "logs";
}

Result<void> open_folder(const fs::path& dir) {
  std::string program(kFolderOpenerLinux);
  std::string arg = dir.string();
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp searches PATH for the opener; the folder goes to it as one
  // argument, never through a shell. Standard streams are inherited.
  const int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) return Error("failed to start " + program, Error::from_errno(rc));
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

fs::path executable_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

std::optional<fs::path> resolve_resource_dir(const fs::path& executable, const fs::path& installed) {
  std::error_code ec;
  if (!executable.empty()) {
    const fs::path dir = executable.parent_path();
    if (fs::is_directory(dir / "resources", ec)) return dir / "resources";
    const fs::path relocated = dir.parent_path() / "share" / "tovalin";
    if (fs::is_directory(relocated, ec)) return relocated;
  }
  if (fs::is_directory(installed, ec)) return installed;
  return std::nullopt;
}

}  // namespace tovalin::app
