#pragma once
// The update manifest (latest.json) and semantic version order.
//
// {"version": "1.2.0", "notes": "...", "pub_date": "2025-01-01T00:00:00Z",
//  "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/error.hpp"

namespace tovalin::shell {

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers; build metadata is dropped
};

// Parses "MAJOR.MINOR.PATCH[-pre][+build]" (a leading "v" is accepted).
Result<SemVer> parse_semver(std::string_view text);

// Precedence order: <0, 0, >0.
int compare_semver(const SemVer& a, const SemVer& b);

struct PlatformRelease {
  std::string url;
  std::string signature;
};

struct UpdateManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, PlatformRelease> platforms;
};

// Parses and checks the manifest: a valid version, no duplicate keys, every
// platform entry with an https URL and a signature.
Result<UpdateManifest> parse_update_manifest(std::string_view json);

}  // namespace tovalin::shell
