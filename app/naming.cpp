/*
 * Lists the media files of a folder in natural order and derives output names. scan_media_paths
 * keeps regular files whose extension is in the list, then stable-sorts them with
 * natural_path_cmp, which compares file names chunk by chunk, digit runs by value and text without
 * ASCII case; scan_media_directory turns the sorted paths into text. default_output_path builds a
 * name beside the source or in a chosen folder, and next_available_output steps to a numbered
 * sibling while the name exists.
 */
#include "app/naming.hpp"

#include "engine/output/transaction.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <system_error>

#include <fmt/format.h>

#include "app/text.hpp"

namespace tovalin::app {
namespace fs = std::filesystem;
namespace {

// The ten common kinds first, then every further container the operations
// read and write (so a folder of Opus or transport-stream files is listed).
constexpr std::string_view kMediaExtensions[] = {
    "mp4", "mov", "mkv", "mp3", "wav", "m4a", "aac",  "ogg", "webm", "flac", "m4v", "3gp", "ts",  "m2ts",
    "mts", "avi", "ogv", "flv", "oga", "opus", "mka", "aiff", "aif", "caf",  "gsm", "ac3", "mp2", "wma"};

// Only ASCII letters change, so bytes of multi-byte UTF-8 sequences are left intact.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Exists (following symbolic links) in the sense of a successful stat.
bool stat_ok(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// The last normal component of a path, as a platform string; empty if none.
std::string last_name(const fs::path& p) {
  // Trailing slashes are stripped except a lone one: "a/b/" gives "b", while "/", "." and ".."
  // give an empty name.
  std::string s = p.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  const auto slash = s.rfind('/');
  std::string name = slash == std::string::npos ? s : s.substr(slash + 1);
  if (name == "." || name == "..") return "";
  return name;
}

std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

// A digit run too long for 64 bits gives nothing, and natural_path_cmp then compares that chunk as
// text.
std::optional<uint64_t> parse_u64(std::string_view digits) {
  uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return v;
}

}  // namespace

bool has_media_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  // A leading dot alone is not an extension: ".mp4" is rejected, while "clip.MP4" matches after
  // lowering.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  if (ext.empty() || !is_valid_utf8(ext)) return false;
  std::string lower(ext);
  std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
  return std::find(std::begin(kMediaExtensions), std::end(kMediaExtensions), lower) != std::end(kMediaExtensions);
}

std::vector<std::string> natural_chunks(std::string_view name) {
  std::vector<std::string> chunks;
  size_t i = 0;
  while (i < name.size()) {
    // Chunks alternate between runs of ASCII digits and runs of everything else: "ep10b2" gives
    // "ep", "10", "b", "2".
    const bool digits = is_digit(name[i]);
    size_t j = i + 1;
    while (j < name.size() && is_digit(name[j]) == digits) ++j;
    chunks.emplace_back(name.substr(i, j - i));
    i = j;
  }
  return chunks;
}

std::weak_ordering natural_path_cmp(const fs::path& a, const fs::path& b) {
  const std::string na = utf8_lossy(last_name(a));
  const std::string nb = utf8_lossy(last_name(b));
  const auto ca = natural_chunks(na);
  const auto cb = natural_chunks(nb);
  const size_t n = std::min(ca.size(), cb.size());
  for (size_t k = 0; k < n; ++k) {
    const std::string& x = ca[k];
    const std::string& y = cb[k];
    const auto vx = is_digit(x[0]) ? parse_u64(x) : std::nullopt;
    const auto vy = is_digit(y[0]) ? parse_u64(y) : std::nullopt;
    std::strong_ordering order = std::strong_ordering::equal;
    if (vx && vy) {
      order = *vx <=> *vy;
      // Equal values of different length put the shorter first: "7" before "07".
      if (order == 0) order = x.size() <=> y.size();
    } else {
      std::string lx(x), ly(y);
      std::transform(lx.begin(), lx.end(), lx.begin(), ascii_lower);
      std::transform(ly.begin(), ly.end(), ly.begin(), ascii_lower);
      order = compare_bytes(lx, ly);
    }
    if (order != 0) return order;
  }
  // When all shared chunks tie, fewer chunks come first, and the exact bytes decide last, so names
  // differing only in case keep a fixed order.
  if (ca.size() != cb.size()) return ca.size() <=> cb.size();
  return compare_bytes(na, nb);
}

AppResult<std::vector<fs::path>> scan_media_paths(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return errors::not_a_directory();
  fs::directory_iterator it(dir, ec);
  if (ec) return AppError::from_error(Error::from_error_code(ec));
  std::vector<fs::path> kept;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;  // an unreadable entry ends nothing but itself; the iterator cannot go on
    // The path is rebuilt from dir and the entry's file name, and is_regular_file follows symbolic
    // links, so a link to a media file is listed under the link's name.
    const fs::path full = dir / it->path().filename();
    std::error_code file_ec;
    if (!fs::is_regular_file(full, file_ec)) continue;
    if (!has_media_extension(full.filename().native())) continue;
    kept.push_back(full);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const fs::path& x, const fs::path& y) { return natural_path_cmp(x, y) < 0; });
  return kept;
}

AppResult<std::vector<std::string>> scan_media_directory(const fs::path& dir) {
  auto kept = scan_media_paths(dir);
  if (!kept.ok()) return std::move(kept.error());
  std::vector<std::string> out;
  out.reserve(kept.value().size());
  for (const auto& p : kept.value()) out.push_back(path_text(p));
  return out;
}

std::string default_output_path(std::string_view source, const std::optional<std::string>& folder,
                                std::string_view suffix) {
  // The separator added to the folder follows the source: any backslash makes it a backslash.
  // "C:\v\a.mp4" with suffix "_part" gives "C:\v\a_part"; "a.mp4" with no folder gives "./a_part".
  const char separator = source.find('\\') != std::string_view::npos ? '\\' : '/';
  const auto cut = source.find_last_of("/\\");
  std::string dir = folder ? *folder : cut == std::string_view::npos ? std::string(".") : std::string(source.substr(0, cut));
  const std::string_view name = cut == std::string_view::npos ? source : source.substr(cut + 1);
  const auto dot = name.rfind('.');
  // A name whose only dot is its first character, such as ".mp4", is kept whole as the stem.
  const std::string_view stem = dot != std::string_view::npos && dot > 0 ? name.substr(0, dot) : name;
  if (dir.empty() || (dir.back() != '/' && dir.back() != '\\')) dir.push_back(separator);
  return dir + std::string(stem) + std::string(suffix);
}

Result<fs::path> next_available_output(const fs::path& requested) {
  // "out/" and "out" name the same folder; the plan keeps the form without
  // the trailing separator, which the output folder is published under.
  const fs::path proposed = engine::without_trailing_separators(requested);
  if (!stat_ok(proposed)) return proposed;
  const std::string name = last_name(proposed);
  // A path whose last component is empty, "." or ".." or not valid UTF-8 cannot be numbered.
  if (name.empty() || !is_valid_utf8(name)) return Error(ErrorCode::OutputFailed, "output path has no usable file name");
  const fs::path parent = proposed.parent_path();
  // Siblings "name_001" to "name_999" are tried in order: with "out" and "out_001" both present,
  // "out_002" is returned.
  for (int n = 1; n <= 999; ++n) {
    const fs::path candidate = parent / fmt::format("{}_{:03d}", name, n);
    if (!stat_ok(candidate)) return candidate;
  }
  return Error(ErrorCode::OutputFailed, "could not find an available output name for " + proposed.string());
}

}  // namespace tovalin::app
