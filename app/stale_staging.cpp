#include "app/stale_staging.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/logging.hpp"
#include "app/settings.hpp"
#include "app/text.hpp"

namespace tovalin::app::staging {
namespace fs = std::filesystem;

namespace {

std::mutex g_list_mu;  // the list is rewritten from pool threads

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<fs::path> list_path(const std::optional<fs::path>& config_dir) {
  auto settings_file = settings::settings_path(config_dir);
  if (!settings_file.ok()) return std::nullopt;
  return settings_file->parent_path() / std::string(kFoldersFile);
}

std::vector<std::string> read_list(const fs::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file, std::ios::binary);
  if (!in) return out;
  auto j = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!j.is_array()) return out;  // a damaged list is simply started afresh
  for (const auto& e : j) {
    if (e.is_string() && !e.get<std::string>().empty()) out.push_back(e.get<std::string>());
  }
  return out;
}

// True when a process has ended but not yet been collected by its parent.
bool is_zombie(std::uint64_t pid) {
#ifdef __linux__
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const auto close = stat.rfind(')');  // the name in parentheses may hold anything
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
#else
  (void)pid;
  return false;
#endif
}

// True only when the system says that no process has this id, or that the
// process has ended (a killed program may linger uncollected).
bool process_gone(std::uint64_t pid) {
  if (pid == 0 || pid > static_cast<std::uint64_t>(INT32_MAX)) return false;
  if (static_cast<pid_t>(pid) == ::getpid()) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return errno == ESRCH;
  return is_zombie(pid);
}

// An advisory lock on a folder, held for the object's lifetime. The holders
// keep it for a moment only; if it cannot be had within a second (a file
// system without locks, a stopped process holding it), the update goes ahead
// unlocked rather than hold up the caller.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& dir) : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) return;
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
      if (errno != EWOULDBLOCK && errno != EINTR) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(fd_);
    fd_ = -1;
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

}  // namespace

std::optional<std::uint64_t> staging_pid(std::string_view name) {
  constexpr std::string_view prefix = ".tovalin-";
  constexpr std::string_view suffix = ".tmp";
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  name.remove_suffix(suffix.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view pid = name.substr(0, dash);
  const std::string_view nanos = name.substr(dash + 1);
  if (!all_digits(pid) || !all_digits(nanos) || pid.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
  if (ec != std::errc() || ptr != pid.data() + pid.size()) return std::nullopt;
  return value;
}

void remember_output_folder(const std::optional<fs::path>& config_dir, const fs::path& output) {
  auto file = list_path(config_dir);
  if (!file) return;
  std::error_code ec;
  fs::path folder = fs::absolute(output, ec).parent_path();
  if (ec || folder.empty()) return;
  const std::string text = folder.native();
  if (!is_valid_utf8(text)) return;  // the list is JSON text
  std::lock_guard lock(g_list_mu);
  fs::create_directories(file->parent_path(), ec);
  // Other Tovalin processes (the window, several command-line runs) update
  // the same list: a lock on the configuration folder makes each
  // read-change-write whole, so no process drops another's entry.
  FolderLock folder_lock(file->parent_path());
  auto list = read_list(*file);
  std::erase(list, text);
  list.insert(list.begin(), text);
  if (list.size() > kMaxFolders) list.resize(kMaxFolders);
  // Written beside under a name of this process's own and renamed over, so a
  // crash never leaves half a list and two processes never write one file.
  const fs::path tmp = file->native() + "." + std::to_string(::getpid()) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << nlohmann::json(list).dump();
    if (!out.flush()) return;
  }
  fs::rename(tmp, *file, ec);
  if (ec) fs::remove(tmp, ec);
}

std::vector<fs::path> known_output_folders(const std::optional<fs::path>& config_dir) {
  std::vector<fs::path> out;
  if (auto file = list_path(config_dir)) {
    std::lock_guard lock(g_list_mu);
    for (auto& s : read_list(*file)) out.emplace_back(std::move(s));
  }
  if (auto loaded = settings::load(config_dir); loaded.ok() && loaded->output_directory) {
    fs::path dir(*loaded->output_directory);
    if (std::find(out.begin(), out.end(), dir) == out.end()) out.push_back(std::move(dir));
  }
  return out;
}

size_t remove_stale(const std::vector<fs::path>& folders) {
  size_t removed = 0;
  for (const auto& folder : folders) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;  // gone or unreadable: nothing to do there
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path entry = it->path();
      const auto pid = staging_pid(entry.filename().native());
      if (!pid) continue;
      std::error_code st;
      const auto status = fs::symlink_status(entry, st);
      if (st || !fs::is_directory(status)) continue;  // never follow a link, never a file
      if (!process_gone(*pid)) continue;
      std::error_code rm;
      fs::remove_all(entry, rm);
      if (rm) {
        log_warn(kAppTarget, "event=stale_staging_not_removed path=" + path_text(entry) + " detail=" + rm.message());
      } else {
        ++removed;
        log_info(kAppTarget, "event=stale_staging_removed path=" + path_text(entry));
      }
    }
  }
  return removed;
}

}  // namespace tovalin::app::staging
