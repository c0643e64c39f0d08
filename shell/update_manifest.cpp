#include "shell/update_manifest.hpp"

#include <nlohmann/json.hpp>

#include <charconv>

#include "engine/base/json_keys.hpp"

namespace tovalin::shell {
namespace {

using Json = nlohmann::json;

// An empty string counts as not numeric.
bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Accepts only ASCII letters, digits and hyphens, and no empty identifier, so "1..2" fails.
bool valid_identifier(std::string_view s) {
  return !s.empty() &&
         s.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") ==
             std::string_view::npos;
}

// "0" is accepted but "01" is refused; a number too large for uint64_t makes from_chars report an
// error.
std::optional<uint64_t> numeric(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

// Keeps empty pieces: "1..2" gives "1", "", "2", and "" gives one empty piece, so callers can
// reject empty identifiers and wrong counts.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t end = s.find(sep, start);
    parts.push_back(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  // Keeps a copy for the error messages, because text is narrowed below.
  std::string original(text);
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  // The '+' is handled first, so a dash inside the build metadata is never taken as a pre-release;
  // "1.0.0+" fails on its single empty piece.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.')) {
      if (!valid_identifier(id)) return Error("invalid version: " + original);
    }
    text = text.substr(0, plus);
  }
  std::string_view pre;
  // Only the first dash splits; "1.0.0-rc-1" gives the pre-release "rc-1".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    if (pre.empty()) return Error("invalid version: " + original);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return Error("invalid version: " + original);
  SemVer v;
  auto major = numeric(core[0]), minor = numeric(core[1]), patch = numeric(core[2]);
  if (!major || !minor || !patch) return Error("invalid version: " + original);
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (!pre.empty()) {
    for (auto id : split(pre, '.')) {
      // A numeric identifier such as "01" is refused, but "0" and "0a" pass.
      if (!valid_identifier(id) || (all_digits(id) && id.size() > 1 && id.front() == '0'))
        return Error("invalid version: " + original);
      v.prerelease.emplace_back(id);
    }
  }
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  auto cmp = [](uint64_t x, uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A pre-release ranks below its release.
  if (a.prerelease.empty() || b.prerelease.empty()) {
    // Two releases are equal here, and a release ranks above any pre-release of the same version.
    return a.prerelease.empty() == b.prerelease.empty() ? 0 : (a.prerelease.empty() ? 1 : -1);
  }
  for (size_t i = 0; i < a.prerelease.size() && i < b.prerelease.size(); ++i) {
    const auto& x = a.prerelease[i];
    const auto& y = b.prerelease[i];
    bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      // Numeric identifiers compare by value; longer means larger (no leading zeros).
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (int c = x.compare(y)) return c < 0 ? -1 : 1;
    } else if (xn != yn) {
      // A numeric identifier ranks below an alphanumeric one: "1" < "alpha".
      return xn ? -1 : 1;
    } else if (int c = x.compare(y)) {
      // Compares by character code, so "Beta" < "alpha".
      return c < 0 ? -1 : 1;
    }
  }
  // If every shared identifier is equal, the longer list ranks higher: "alpha" < "alpha.1".
  return cmp(a.prerelease.size(), b.prerelease.size());
}

Result<UpdateManifest> parse_update_manifest(std::string_view text) {
  // Duplicate keys would make the manifest mean two things; refuse them.
  engine::DuplicateKeys<Json> keys;
  Json doc = Json::parse(text.begin(), text.end(), keys.callback(), false);
  if (doc.is_discarded()) return Error("invalid update manifest: not JSON");
  if (keys.found()) return Error("invalid update manifest: duplicate key");
  if (!doc.is_object()) return Error("invalid update manifest: not an object");

  UpdateManifest manifest;
  auto version = doc.find("version");
  if (version == doc.end() || !version->is_string()) return Error("invalid update manifest: no version");
  manifest.version = version->get<std::string>();
  auto parsed = parse_semver(manifest.version);
  if (!parsed.ok()) return std::move(parsed).error().context("invalid update manifest");

  auto optional_text = [&](const char* key, std::optional<std::string>& out) -> Result<void> {
    auto it = doc.find(key);
    // An absent or null key leaves the field empty and is not an error.
    if (it == doc.end() || it->is_null()) return {};
    if (!it->is_string()) return Error(std::string("invalid update manifest: ") + key + " is not a string");
    out = it->get<std::string>();
    return {};
  };
  TOVALIN_TRY(optional_text("notes", manifest.notes));
  TOVALIN_TRY(optional_text("pub_date", manifest.pub_date));

  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) return Error("invalid update manifest: no platforms");
  // Duplicate tags cannot get here because duplicate keys were refused above; an empty platforms
  // object gives an empty map.
  for (const auto& [tag, entry] : platforms->items()) {
    if (!entry.is_object()) return Error("invalid update manifest: platform " + tag + " is not an object");
    auto url = entry.find("url");
    auto signature = entry.find("signature");
    if (url == entry.end() || !url->is_string() || signature == entry.end() || !signature->is_string())
      return Error("invalid update manifest: platform " + tag + " needs url and signature");
    std::string u = url->get<std::string>();
    if (u.rfind("https://", 0) != 0) return Error("invalid update manifest: download address is not https: " + u);
    manifest.platforms[tag] = PlatformRelease{u, signature->get<std::string>()};
  }
  return manifest;
}

}  // namespace tovalin::shell
