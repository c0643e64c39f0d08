#include "engine/operations/encoder_platform.hpp"

namespace tovalin::engine {

void append_h264_encoder_args(std::vector<std::string>& args, EncoderPlatform platform, std::uint64_t bitrate,
                              bool constant_bitrate) {
  const std::string rate = std::to_string(bitrate);
  switch (platform) {
    case EncoderPlatform::MacOS:
      args.insert(args.end(), {"-c:v", "h264_videotoolbox", "-pix_fmt", "yuv420p", "-b:v", rate, "-flags", "+cgop"});
      if (constant_bitrate) args.insert(args.end(), {"-constant_bit_rate", "1"});
      return;
    case EncoderPlatform::Linux:
      args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-b:v", rate,
                               "-flags", "+cgop"});
      // libx264 has no constant-rate switch: cap the rate with a VBV buffer
      // of one second at the target rate.
      if (constant_bitrate) args.insert(args.end(), {"-maxrate", rate, "-bufsize", rate});
      return;
  }
}

}  // namespace tovalin::engine
