#pragma once
// The error record of the probe_media command, and the command's blocking body.

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/error.hpp"

namespace tovalin::app {

struct ProbeError {
  std::string code;
  std::string message;
  std::string suggestion;
  std::string detail;

  // Classifies an engine discovery or probing error by its full text
  // ("no usable video or audio stream" → UNSUPPORTED_MEDIA, else
  // "sidecar does not exist" → ENGINE_UNAVAILABLE, else INPUT_UNREADABLE) and
  // logs "event=media_probe_failed code=CODE detail=\"...\"" at error.
  static ProbeError from_probe(Error error);

  // The record for a probe job that itself failed (no log line; the caller
  // logs media_probe_join_failed).
  static ProbeError internal(std::string detail);

  // {"code", "message", "suggestion", "detail"} in this order.
  nlohmann::ordered_json to_json() const;
};

// Logs "event=media_probe_join_failed detail=\"...\"" at error and returns
// ProbeError::internal(detail).
ProbeError probe_join_failed(const std::string& detail);

struct ProbeAnswer {
  bool ok = false;
  nlohmann::ordered_json value;  // MediaInfo when ok, else ProbeError
};

// The body of probe_media: discovers the engine afresh from the resource
// folder (or none), probes `path` and summarises it. Never throws.
ProbeAnswer probe_media_blocking(std::optional<std::filesystem::path> resource_dir,
                                 const std::filesystem::path& path);

}  // namespace tovalin::app
