#pragma once
// The exit guard: destroying it kills and reaps every FFmpeg child still
// registered and refuses every later spawn. The shell holds one and destroys
// it when the application exits.

namespace tovalin::app {

class FfmpegCleanup {
 public:
  FfmpegCleanup() = default;
  ~FfmpegCleanup();
  FfmpegCleanup(const FfmpegCleanup&) = delete;
  FfmpegCleanup& operator=(const FfmpegCleanup&) = delete;
};

}  // namespace tovalin::app
