/*
 * Probes one media file with a freshly discovered engine and answers either the media summary or
 * an AppError record as JSON.
 */
#include "app/probe_media.hpp"

#include "app/app_error.hpp"
#include "engine/probe/discovery.hpp"
#include "engine/probe/media.hpp"

namespace tovalin::app {

ProbeAnswer probe_media_blocking(std::optional<std::filesystem::path> resource_dir,
                                 const std::filesystem::path& path) {
  // Exceptions become probe_job_failed records, so every outcome is returned as a ProbeAnswer.
  try {
    auto engine = engine::discover_with_resource_dir(std::move(resource_dir));
    if (!engine) return {false, AppError::from_probe(engine.error()).to_json()};
    auto info = engine::probe_media(*engine, path);
    if (!info) return {false, AppError::from_probe(info.error()).to_json()};
    return {true, engine::to_json(*info)};
  } catch (const std::exception& e) {
    return {false, AppError::probe_job_failed(e.what()).to_json()};
  } catch (...) {
    return {false, AppError::probe_job_failed("unknown failure").to_json()};
  }
}

}  // namespace tovalin::app
