/*
 * On destruction, shuts down FFmpeg children through the engine and logs any failure under
 * kCleanupTarget.
 */
#include "app/process_cleanup.hpp"

#include "engine/process/processes.hpp"
#include "app/logging.hpp"

namespace tovalin::app {

FfmpegCleanup::~FfmpegCleanup() {
  auto result = engine::shutdown_ffmpeg();
  if (!result.ok()) {
    log_error(kCleanupTarget, "event=ffmpeg_shutdown_failed detail=" + result.error().full_text());
  }
}

}  // namespace tovalin::app
