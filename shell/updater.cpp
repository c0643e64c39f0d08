/*
 * Checks for and installs newer releases. check downloads the manifest over https into memory, and
 * select_update keeps it only if its version is strictly newer and it lists a release for this
 * platform. install then downloads that release's archive into a hidden folder beside the program,
 * verifies its minisign signature, unpacks it with tar, and renames the new resource folder and
 * program over the old ones. fetch is the single network path for both: it hands each received
 * chunk to a caller-supplied sink through on_write and stops at a byte limit. Once install has
 * created its staging folder, TempDir removes it whenever install returns.
 */
#include "shell/updater.hpp"

#include <curl/curl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "shell/minisign.hpp"

extern char** environ;

namespace tovalin::shell {
namespace fs = std::filesystem;

namespace {

// Runs curl_global_init at most once per process, because the function-local static is initialized
// only on the first call and C++ serializes that initialization across threads.
void curl_global() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)ready;
}

// Per-download state handed to on_write through CURLOPT_WRITEDATA. The sink consumes each chunk,
// received counts every byte seen so far, and too_large records that the byte limit, not the
// network, ended the transfer.
struct Transfer {
  std::function<bool(const char*, size_t)> sink;
  uint64_t received = 0;
  uint64_t limit = 0;
  bool too_large = false;
};

// libcurl write callback: size * count is the chunk length, and returning anything else makes
// curl_easy_perform stop with a write error. Example: with limit 1048576 and received already at
// 1048000, a 1000-byte chunk raises received to 1049000, so too_large is set and 0 is returned
// without passing the chunk to the sink.
size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->received += n;
  if (t->received > t->limit) {
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  // A sink that returns false aborts the same way, but too_large stays false, so fetch then
  // reports libcurl's own error.
  return t->sink(data, n) ? n : 0;
}

// Fetches an https address. Certificates are verified; plain http is refused,
// also on redirects.
Result<void> fetch(const std::string& url, const UpdaterConfig& config, long timeout_ms, uint64_t limit,
                   std::function<bool(const char*, size_t)> sink) {
  if (url.rfind("https://", 0) != 0) return Error("refusing a non-https address: " + url);
  curl_global();
  // The handle is owned by unique_ptr, so curl_easy_cleanup runs on every return below.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Error("cannot start a download");
  // transfer and error_text live in this frame while libcurl holds pointers to them (WRITEDATA,
  // ERRORBUFFER). This works because curl_easy_perform has finished before the function returns.
  Transfer transfer{std::move(sink), 0, limit, false};
  char error_text[CURL_ERROR_SIZE] = {0};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Limiting both the first request and every redirect target to https keeps a redirect from
  // switching the download to http or any other scheme.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  // VERIFYHOST 2 requires the certificate name to match the host. With ca_file empty, libcurl
  // falls back to its default CA bundle.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!config.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, config.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  // The connect phase gets at most 15 seconds, or the whole timeout when that is shorter; with
  // timeout_ms 5000 both limits are 5000.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::min(timeout_ms, 15000L));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // FAILONERROR turns an HTTP status of 400 or above into a transfer error, so an error page is
  // never fed to the sink as if it were the file.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  // This refuses early when the server announces a larger size; on_write still enforces the same
  // limit for bodies sent without a length.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
  std::string agent = "Tovalin/" + config.current_version;
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  CURLcode code = curl_easy_perform(h);
  // too_large is tested first because the aborted write also yields a non-OK code, and the size
  // message says more than libcurl's write error.
  if (transfer.too_large) return Error("download is larger than allowed: " + url);
  if (code != CURLE_OK) {
    // Prefers libcurl's detailed text from the error buffer; when that buffer stayed empty, falls
    // back to the generic text for the code.
    std::string detail = error_text[0] ? error_text : curl_easy_strerror(code);
    return Error("download failed: " + url, Error(detail));
  }
  return {};
}

// Unpacks a gzip tar into a folder by spawning tar directly, with no shell, so each path is one
// argument. --no-same-owner gives the extracted files to the running user instead of the owners
// recorded in the archive.
Result<void> run_tar(const fs::path& archive, const fs::path& into) {
  // Uses /usr/bin/tar when it is executable, otherwise /bin/tar. posix_spawn needs a full path
  // because it does not search PATH.
  const char* tar = access("/usr/bin/tar", X_OK) == 0 ? "/usr/bin/tar" : "/bin/tar";
  std::vector<std::string> args = {tar, "-x", "-z", "-f", archive.string(), "-C", into.string(), "--no-same-owner"};
  std::vector<char*> argv;
  // argv points into the strings held by args, so args must stay alive until posix_spawn returns.
  // The list ends with nullptr, as exec requires.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn reports failure through its return value rather than errno, hence from_errno(rc).
  int rc = posix_spawn(&pid, tar, nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return Error("cannot unpack the update", Error::from_errno(rc));
  int status = 0;
  // Retries waitpid when a signal interrupts it (EINTR); any other error gives up.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error("cannot unpack the update", Error::from_errno(errno));
  }
  // tar counts as successful only when it exited normally with status 0; a signal or a non-zero
  // status fails.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Error("cannot unpack the update: tar failed");
  return {};
}

// Removes a folder when it goes out of scope.
struct TempDir {
  fs::path path;
  // An empty path means there is nothing to remove. The error_code overload of remove_all keeps a
  // failed cleanup from throwing out of the destructor.
  ~TempDir() {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Wraps fs::rename with a message naming both paths. rename only works within one file system,
// which is why install stages beside the executable.
Result<void> rename_path(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return Error("cannot move " + from.string() + " to " + to.string(), Error::from_error_code(ec));
  return {};
}

}  // namespace

// Both versions must parse as semver, or their parse error is returned. An offered version equal
// to or older than the current one gives an empty optional, which is not an error. A newer version
// with no entry for platform_tag is an error. Example: current 0.1.0 and manifest 0.1.0 give
// empty; manifest 0.2.0 listing only linux-aarch64, checked from linux-x86_64, gives an error.
Result<std::optional<AvailableUpdate>> select_update(const UpdateManifest& manifest, const std::string& platform_tag,
                                                     const std::string& current_version) {
  auto current = parse_semver(current_version);
  if (!current.ok()) return std::move(current).error();
  auto offered = parse_semver(manifest.version);
  if (!offered.ok()) return std::move(offered).error();
  if (compare_semver(*offered, *current) <= 0) return std::optional<AvailableUpdate>();
  auto it = manifest.platforms.find(platform_tag);
  if (it == manifest.platforms.end())
    return Error("the update " + manifest.version + " has no release for " + platform_tag);
  AvailableUpdate update;
  update.version = manifest.version;
  update.date = manifest.pub_date;
  update.body = manifest.notes;
  update.url = it->second.url;
  update.signature = it->second.signature;
  return std::optional<AvailableUpdate>(std::move(update));
}

Updater::Updater(UpdaterConfig config) : config_(std::move(config)) {}

Result<std::optional<AvailableUpdate>> Updater::check(long timeout_ms) const {
  long limit = config_.check_timeout_ms;
  // The effective timeout is the smaller of the configured limit and a positive timeout_ms. With
  // 15000 configured, 3000 gives 3000, while 60000 or 0 leaves 15000.
  if (timeout_ms > 0 && timeout_ms < limit) limit = timeout_ms;
  // Without a usable key nothing could be verified: fail before the network.
  auto key = parse_minisign_public_key(config_.public_key);
  if (!key.ok()) return std::move(key).error().context("update check failed");
  std::string body;
  // Collects the manifest into body with a cap of 1048576 bytes. The sink never refuses data, so
  // only the cap or the network can stop it.
  auto fetched = fetch(config_.endpoint, config_, limit, 1024 * 1024,
                       [&](const char* data, size_t n) {
                         body.append(data, n);
                         return true;
                       });
  if (!fetched.ok()) return std::move(fetched).error().context("update check failed");
  auto manifest = parse_update_manifest(body);
  if (!manifest.ok()) return std::move(manifest).error().context("update check failed");
  return select_update(*manifest, config_.platform_tag, config_.current_version).context("update check failed");
}

// Every step must succeed before the next: version check, key and signature parsing, download into
// staging, signature verification, unpacking, layout checks, then the swap. Key and signature are
// parsed before any download, so a malformed one costs no network traffic.
Result<void> Updater::install(const AvailableUpdate& update) const {
  // Prefixes every error with the same context, so all install failures read alike to the caller.
  auto fail = [](Error e) { return std::move(e).context("update install failed"); };
  // Only a strictly newer version is ever installed, whatever the caller holds.
  auto offered = parse_semver(update.version);
  auto current = parse_semver(config_.current_version);
  if (!offered.ok()) return fail(std::move(offered).error());
  if (!current.ok()) return fail(std::move(current).error());
  if (compare_semver(*offered, *current) <= 0) return fail(Error("version " + update.version + " is not newer"));

  auto key = parse_minisign_public_key(config_.public_key);
  if (!key.ok()) return fail(std::move(key).error());
  auto signature = parse_minisign_signature(update.signature);
  if (!signature.ok()) return fail(std::move(signature).error());
  // The executable path is required because staging is created in its folder and the new program
  // is renamed onto it.
  if (config_.executable.empty()) return fail(Error("the program's location is unknown"));

  // Staging beside the program, so the final renames stay on one file system.
  std::string pattern = (config_.executable.parent_path() / ".tovalin-update-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place inside pattern, so afterwards pattern holds the created
  // folder's name, which TempDir takes over.
  if (!mkdtemp(pattern.data())) return fail(Error("cannot create the update folder", Error::from_errno(errno)));
  // From here on, every return deletes the staging folder with all it holds: the archive, the
  // unpacked tree, and any old resource folder set aside there.
  TempDir staging{pattern};
  fs::path archive = staging.path / "update.tar.gz";

  std::FILE* out = std::fopen(archive.c_str(), "wb");
  if (!out) return fail(Error("cannot write the update", Error::from_errno(errno)));
  auto downloaded = fetch(update.url, config_, config_.download_timeout_ms, config_.max_archive_bytes,
                          [&](const char* data, size_t n) { return std::fwrite(data, 1, n, out) == n; });
  // The file is closed before either result is checked, so the FILE is released on both paths. A
  // failed fclose counts as a write failure even when the download itself succeeded.
  bool closed = std::fclose(out) == 0;
  // The download error is reported first, because a failed fwrite also stops the transfer and
  // surfaces there.
  if (!downloaded.ok()) return fail(std::move(downloaded).error());
  if (!closed) return fail(Error("cannot write the update"));

  // Nothing is unpacked before the signature holds.
  auto verified = verify_minisign_file(*key, *signature, archive);
  if (!verified.ok()) return fail(std::move(verified).error());

  fs::path tree = staging.path / "tree";
  std::error_code ec;
  // A separate tree folder keeps the extracted files apart from the archive in the same staging
  // folder.
  fs::create_directory(tree, ec);
  if (ec) return fail(Error("cannot create the update folder", Error::from_error_code(ec)));
  auto unpacked = run_tar(archive, tree);
  if (!unpacked.ok()) return fail(std::move(unpacked).error());

  fs::path new_program = tree / "bin" / "tovalin";
  // symlink_status does not follow links, so a symlink at bin/tovalin is rejected. On error it
  // yields a status that is not a regular file, so a missing program also fails here.
  if (!fs::is_regular_file(fs::symlink_status(new_program, ec)))
    return fail(Error("the update has no program (bin/tovalin)"));
  fs::path new_resources = tree / "share" / "tovalin";
  // share/tovalin is optional: when absent, the resource folder is left as it is; when present but
  // not a real folder (a file or a symlink), the update is refused.
  auto res_status = fs::symlink_status(new_resources, ec);
  bool has_resources = fs::exists(res_status);
  if (has_resources && !fs::is_directory(res_status)) return fail(Error("the update's share/tovalin is not a folder"));
  // The new program is given mode 0755 (rwxr-xr-x) whatever mode the archive recorded.
  fs::permissions(new_program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec, ec);

  // Swap the resource folder: old aside, new in; then the program by one
  // rename over the old file. A failure puts the old folder back.
  fs::path old_resources;
  // Resources are swapped only when the update carries them and the configuration names a target.
  // The existing folder is first moved into staging so it can be restored; otherwise it is deleted
  // along with staging.
  if (has_resources && config_.resource_dir) {
    const fs::path& target = *config_.resource_dir;
    if (fs::exists(target, ec)) {
      old_resources = staging.path / "old-resources";
      auto moved = rename_path(target, old_resources);
      if (!moved.ok()) return fail(std::move(moved).error());
    }
    auto placed = rename_path(new_resources, target);
    if (!placed.ok()) {
      // If placing the new folder fails, the old one is moved back. The outcome of that restoring
      // rename is ignored, and the placing error is what gets reported.
      if (!old_resources.empty()) (void)rename_path(old_resources, target);
      return fail(std::move(placed).error());
    }
  }
  // rename replaces the existing program file in one step, so the path names either the old
  // program or the new one, never a partial file.
  auto swapped = rename_path(new_program, config_.executable);
  if (!swapped.ok()) {
    // When the program swap fails after the resources were swapped, the new resource folder is
    // deleted and the old one, if any, restored. This keeps program and resources from the same
    // release.
    if (has_resources && config_.resource_dir) {
      fs::remove_all(*config_.resource_dir, ec);
      if (!old_resources.empty()) (void)rename_path(old_resources, *config_.resource_dir);
    }
    return fail(std::move(swapped).error());
  }
  return {};
}

}  // namespace tovalin::shell
