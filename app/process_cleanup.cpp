#include "app/process_cleanup.hpp"

#include "app/engine_services.hpp"
#include "app/logging.hpp"

namespace tovalin::app {

FfmpegCleanup::~FfmpegCleanup() {
  auto result = shutdown_ffmpeg_children();
  if (!result.ok()) {
    log_error(kCleanupTarget, "event=ffmpeg_shutdown_failed detail=" + result.error().full_text());
  }
}

}  // namespace tovalin::app
