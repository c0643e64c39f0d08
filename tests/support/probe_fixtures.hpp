#pragma once
// Media files for probing tests, generated once into the build tree's test
// media folder and shared by every suite and test process.

#include <filesystem>

namespace tovalin::test {

struct ProbeFixtures {
  std::filesystem::path mp4;         // H.264 320x240 25 fps + AAC stereo 48 kHz, 2 s
  std::filesystem::path mp3_cover;   // MP3 mono 44.1 kHz with a PNG cover picture
  std::filesystem::path wav;         // PCM mono 44.1 kHz, 1 s
  std::filesystem::path subtitles;   // Matroska holding one subtitle stream only
  std::filesystem::path gif;         // one-frame GIF: average frame rate 0/0
};

// Generates missing files on first use; fails the calling test if one cannot be made.
const ProbeFixtures& probe_fixtures();

// Folder of the fake programs (tests/fakes).
std::filesystem::path fakes_dir();

}  // namespace tovalin::test
