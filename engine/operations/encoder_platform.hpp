#pragma once
// The H.264 encoder arguments of the compatible mode, per platform. macOS
// uses the hardware encoder (h264_videotoolbox); Linux uses libx264 at the
// "veryfast" preset, with a capped VBV buffer where a constant rate is asked.

#include <cstdint>
#include <string>
#include <vector>

namespace tovalin::engine {

enum class EncoderPlatform { MacOS, Linux };

#if defined(__APPLE__)
inline constexpr EncoderPlatform kHostEncoderPlatform = EncoderPlatform::MacOS;
#else
inline constexpr EncoderPlatform kHostEncoderPlatform = EncoderPlatform::Linux;
#endif

// Appends the video encoder arguments for bit rate `bitrate` (bits per
// second): encoder, "-pix_fmt yuv420p", "-b:v", closed GOPs and, when
// `constant_bitrate` is set, the platform's way of holding the rate constant.
void append_h264_encoder_args(std::vector<std::string>& args, EncoderPlatform platform, std::uint64_t bitrate,
                              bool constant_bitrate);

}  // namespace tovalin::engine
