#pragma once
// The blocking body of the probe_media command.

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

namespace tovalin::app {

struct ProbeAnswer {
  bool ok = false;
  nlohmann::ordered_json value;  // MediaInfo when ok, else the AppError record
};

// Discovers the engine afresh from the resource folder (or none), probes
// `path` and summarises it. Failures are answered with AppError::from_probe
// (a fault of the job itself with AppError::probe_job_failed). Never throws.
ProbeAnswer probe_media_blocking(std::optional<std::filesystem::path> resource_dir,
                                 const std::filesystem::path& path);

}  // namespace tovalin::app
