#pragma once
// The user's preferences in settings.json in the configuration folder,
// replaced atomically on every save.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/base/error.hpp"

namespace tovalin::app {

struct AppSettings {
  uint32_t version = 1;
  std::optional<std::string> locale;
  std::optional<std::string> output_directory;

  // Unknown locales dropped, blank output folders dropped, version 1.
  AppSettings normalized() const;

  nlohmann::ordered_json to_json() const;
  // The record of a JSON value: "version" required (unsigned 32-bit), the
  // other two strings, null or missing. Fails with the parser's reason.
  static Result<AppSettings> from_json(const nlohmann::ordered_json& j);
  // The file's pretty form.
  std::string to_pretty_text() const;

  bool operator==(const AppSettings&) const = default;
};

namespace settings {

inline constexpr std::string_view kFileName = "settings.json";

// settings.json in the given configuration folder, or in the platform's one
// when none is given.
Result<std::filesystem::path> settings_path(const std::optional<std::filesystem::path>& config_dir);

Result<AppSettings> load(const std::optional<std::filesystem::path>& config_dir);
Result<AppSettings> save(const std::optional<std::filesystem::path>& config_dir, const AppSettings& value);

}  // namespace settings
}  // namespace tovalin::app
