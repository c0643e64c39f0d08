#pragma once
// Test helpers shared by every suite: scratch folders and generated media.

#include <filesystem>
#include <string>
#include <vector>

namespace tovalin::test {

// A fresh temporary folder, removed with everything in it when destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Runs a program with arguments (no shell) and returns its exit status.
int run_program(const std::vector<std::string>& argv, std::string* output = nullptr);

// Generates a media file with ffmpeg's lavfi sources. `inputs` are the
// "-f lavfi -i ..." source descriptions, `extra` the encoding arguments.
// Fails the current test on error.
void make_media(const std::filesystem::path& out, const std::vector<std::string>& lavfi_inputs,
                const std::vector<std::string>& extra);

// Common fixtures: a test-pattern video with a sine tone, and a tone alone.
void make_video(const std::filesystem::path& out, double seconds, int width = 320, int height = 240,
                int fps = 25, bool with_audio = true);
void make_audio(const std::filesystem::path& out, double seconds);

// The engine's resource folder in the build tree (holds ffmpeg/TAG/).
std::filesystem::path resource_dir();
std::filesystem::path system_ffmpeg();
std::filesystem::path system_ffprobe();

}  // namespace tovalin::test
