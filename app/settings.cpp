/*
 * Reads and writes the settings file (version, locale, output folder). load resolves the path,
 * reads the raw bytes, requires valid UTF-8, parses strictly, then converts with from_json and
 * normalizes. A missing file or a version other than 1 yields default settings rather than an
 * error. save normalizes the value, writes it to a temporary file named after the process, flushes
 * its data and renames it over the target, then returns the record it wrote.
 */
#include "app/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "app/paths.hpp"
#include "app/text.hpp"
#include "engine/base/json_keys.hpp"

namespace tovalin::app {
namespace fs = std::filesystem;
namespace {

// Empty or Unicode white space only.
bool is_blank(std::string_view s) { return engine::trim_unicode_whitespace(s).empty(); }

// Parses one JSON document, refusing a key that occurs twice in one object.
nlohmann::ordered_json parse_strict(const std::string& text) {
  // Parse errors from nlohmann and the duplicate-key refusal both throw; load catches them and
  // reports "could not parse".
  engine::DuplicateKeys<nlohmann::ordered_json> keys;
  auto doc = nlohmann::ordered_json::parse(text, keys.callback());
  if (keys.found()) throw std::invalid_argument("duplicate field `" + *keys.found() + "`");
  return doc;
}

Result<std::optional<std::string>> optional_string(const nlohmann::ordered_json& j, const char* key) {
  auto it = j.find(key);
  // An absent key and an explicit null both read as no value; any other non-string type is
  // refused.
  if (it == j.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return Error(std::string("invalid type for `") + key + "`, expected a string");
  return std::optional<std::string>(it->get<std::string>());
}

std::string json_string_or_null(const std::optional<std::string>& v) {
  // Dumping through json escapes quotes, backslashes and control characters in the string.
  return v ? nlohmann::ordered_json(*v).dump() : "null";
}

}  // namespace

// The version is always set to 1. Only the two listed locales survive, and an output folder that
// is empty or only white space, such as "  ", is dropped.
AppSettings AppSettings::normalized() const {
  AppSettings out;
  out.version = 1;
  if (locale && (*locale == "zh-CN" || *locale == "en-US")) out.locale = locale;
  if (output_directory && !is_blank(*output_directory)) out.output_directory = output_directory;
  return out;
}

nlohmann::ordered_json AppSettings::to_json() const {
  nlohmann::ordered_json j;
  j["version"] = version;
  j["locale"] = locale ? nlohmann::ordered_json(*locale) : nlohmann::ordered_json(nullptr);
  j["outputDirectory"] = output_directory ? nlohmann::ordered_json(*output_directory) : nlohmann::ordered_json(nullptr);
  return j;
}

Result<AppSettings> AppSettings::from_json(const nlohmann::ordered_json& j) {
  if (!j.is_object()) return Error("invalid type: expected a settings object");
  auto v = j.find("version");
  if (v == j.end()) return Error("missing field `version`");
  // Any signed integer that is not negative, or any unsigned one, passes here, while floats and -1
  // fail. The next check refuses 4294967296, which is one past the 32-bit maximum.
  const bool non_negative_integer =
      v->is_number_unsigned() || (v->is_number_integer() && v->get<int64_t>() >= 0);
  if (!non_negative_integer || v->get<uint64_t>() > std::numeric_limits<uint32_t>::max()) {
    return Error("invalid value for `version`, expected an unsigned 32-bit integer");
  }
  AppSettings s;
  s.version = static_cast<uint32_t>(v->get<uint64_t>());
  auto locale = optional_string(j, "locale");
  if (!locale.ok()) return std::move(locale).error();
  s.locale = *locale;
  auto dir = optional_string(j, "outputDirectory");
  if (!dir.ok()) return std::move(dir).error();
  s.output_directory = *dir;
  return s;
}

// The text is written by hand for a fixed two-space layout with the keys in a fixed order.
std::string AppSettings::to_pretty_text() const {
  return "{\n  \"version\": " + std::to_string(version) + ",\n  \"locale\": " + json_string_or_null(locale) +
         ",\n  \"outputDirectory\": " + json_string_or_null(output_directory) + "\n}";
}

namespace settings {

// An explicitly given folder takes precedence over the platform config folder.
Result<fs::path> settings_path(const std::optional<fs::path>& config_dir) {
  if (config_dir) return *config_dir / std::string(kFileName);
  auto dir = app_config_dir();
  if (!dir.ok()) return Error("could not resolve the application config directory", std::move(dir).error());
  return *dir / std::string(kFileName);
}

Result<AppSettings> load(const std::optional<fs::path>& config_dir) {
  auto path = settings_path(config_dir);
  if (!path.ok()) return std::move(path).error();
  std::string text;
  {
    std::FILE* f = std::fopen(path->c_str(), "rb");
    if (!f) {
      const int err = errno;
      // A missing file is the normal first-run case and yields default settings.
      if (err == ENOENT) return AppSettings{};
      return Error("could not read " + path->string(), Error::from_errno(err));
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    const bool failed = std::ferror(f);
    // errno is saved before fclose, which may overwrite it.
    const int err = errno;
    std::fclose(f);
    if (failed) return Error("could not read " + path->string(), Error::from_errno(err));
  }
  // Bytes that are not valid UTF-8 are reported as a read error before any parsing is tried.
  if (!is_valid_utf8(text)) {
    return Error("could not read " + path->string(), Error("stream did not contain valid UTF-8"));
  }
  nlohmann::ordered_json j;
  try {
    j = parse_strict(text);
  } catch (const std::exception& e) {
    return Error("could not parse " + path->string(), Error(e.what()));
  }
  auto parsed = AppSettings::from_json(j);
  if (!parsed.ok()) return Error("could not parse " + path->string(), std::move(parsed).error());
  // A well-formed file with another version is ignored in favour of defaults, not reported as an
  // error.
  if (parsed->version != 1) return AppSettings{};
  return parsed->normalized();
}

Result<AppSettings> save(const std::optional<fs::path>& config_dir, const AppSettings& value) {
  // Only version 1 can be saved; any other value is refused before the file system is touched.
  if (value.version != 1) return Error("unsupported settings version: " + std::to_string(value.version));
  const AppSettings record = value.normalized();
  auto path = settings_path(config_dir);
  if (!path.ok()) return std::move(path).error();
  const fs::path parent = path->parent_path();
  if (parent.empty()) return Error("settings path has no parent directory");
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return Error("could not create " + parent.string(), Error::from_error_code(ec));
  // The process id in the name keeps two processes from writing the same temporary file.
  const fs::path tmp = parent / ("settings.json.tmp-" + std::to_string(::getpid()));
  const std::string text = record.to_pretty_text();

  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Error("could not create " + tmp.string(), Error::from_errno(errno));
  size_t written = 0;
  // Short writes keep the loop going from the offset already written, and an interrupted write is
  // simply retried.
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Error::from_errno(err);
    }
    written += static_cast<size_t>(n);
  }
  // The data is flushed to disk before the rename, so the settings file is never replaced by a
  // file that is not yet written out.
  if (::fdatasync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return Error::from_errno(err);
  }
  if (::rename(tmp.c_str(), path->c_str()) != 0) {
    const int err = errno;
    // If rename reports that the target exists, the target is removed and the rename is tried once
    // more.
    if (err == EEXIST) {
      if (::unlink(path->c_str()) != 0 || ::rename(tmp.c_str(), path->c_str()) != 0) {
        const int err2 = errno;
        ::close(fd);
        return Error("could not replace " + path->string(), Error::from_errno(err2));
      }
    } else {
      ::close(fd);
      ::unlink(tmp.c_str());
      return Error("could not replace " + path->string(), Error::from_errno(err));
    }
  }
  ::close(fd);
  // The normalized record is returned, which can differ from `value`, for example when a blank
  // folder or unknown locale was dropped.
  return record;
}

}  // namespace settings
}  // namespace tovalin::app
