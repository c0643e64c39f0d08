#pragma once
// The self-updater: fetches the signed manifest, and downloads, verifies,
// unpacks and swaps in a newer release.
//
// The release archive (.tar.gz) holds the installed tree: bin/tovalin and,
// optionally, share/tovalin (the resource folder). It is verified against
// the compiled-in minisign key before anything is unpacked, unpacked into a
// hidden folder beside the program, and swapped in by rename.

#include <filesystem>
#include <optional>
#include <string>

#include "engine/base/error.hpp"
#include "shell/update_manifest.hpp"

namespace tovalin::shell {

struct UpdaterConfig {
  std::string endpoint;      // https address of latest.json
  std::string public_key;    // minisign public key (any form parse_minisign_public_key takes)
  std::string ca_file;       // CA bundle for the server; empty: the system's
  std::string platform_tag;  // e.g. "linux-x86_64"
  std::string current_version;
  long check_timeout_ms = 15000;
  long download_timeout_ms = 30 * 60 * 1000;
  uint64_t max_archive_bytes = 1024ull * 1024 * 1024;
  std::filesystem::path executable;                 // the program file to replace
  std::optional<std::filesystem::path> resource_dir;  // the resource folder to replace
};

struct AvailableUpdate {
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  std::string url;
  std::string signature;
};

class Updater {
 public:
  explicit Updater(UpdaterConfig config);

  // Fetches the manifest; an update only when its version is strictly newer
  // than the running one and it has a release for this platform. A positive
  // `timeout_ms` shortens the configured limit (it never lengthens it).
  Result<std::optional<AvailableUpdate>> check(long timeout_ms = 0) const;

  // Downloads, verifies and installs the update.
  Result<void> install(const AvailableUpdate& update) const;

  const UpdaterConfig& config() const { return config_; }

  // False for a build made without an update key: such a build has no
  // updater, and a check simply finds nothing.
  bool enabled() const { return !config_.public_key.empty(); }

 private:
  UpdaterConfig config_;
};

// Picks the update out of a manifest for this platform and version.
Result<std::optional<AvailableUpdate>> select_update(const UpdateManifest& manifest, const std::string& platform_tag,
                                                     const std::string& current_version);

}  // namespace tovalin::shell
