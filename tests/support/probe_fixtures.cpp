#include "tests/support/probe_fixtures.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "tests/support/media.hpp"

namespace tovalin::test {
namespace fs = std::filesystem;

namespace {

void generate(const fs::path& dir, ProbeFixtures& f) {
  f.mp4 = dir / "clip.mp4";
  make_video(f.mp4, 2.0, 320, 240, 25, true);

  f.mp3_cover = dir / "song.mp3";
  make_media(f.mp3_cover,
             {"sine=frequency=440:sample_rate=44100:duration=1", "color=c=blue:size=32x32:rate=1:duration=1"},
             {"-map", "0:a", "-map", "1:v", "-frames:v", "1", "-c:a", "libmp3lame", "-b:a", "64k", "-c:v", "png",
              "-disposition:v", "attached_pic", "-id3v2_version", "3"});

  f.wav = dir / "tone.wav";
  make_audio(f.wav, 1.0);

  f.gif = dir / "still.gif";
  make_media(f.gif, {"color=c=red:size=64x64:rate=25"}, {"-frames:v", "1", "-c:v", "gif"});

  auto srt = dir / "captions.srt";
  std::ofstream(srt) << "1\n00:00:00,000 --> 00:00:01,000\nhello\n";
  f.subtitles = dir / "captions.mkv";
  std::string log;
  int rc = run_program({system_ffmpeg().string(), "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i",
                        srt.string(), "-c:s", "srt", f.subtitles.string()},
                       &log);
  ASSERT_EQ(rc, 0) << log;
}

}  // namespace

const ProbeFixtures& probe_fixtures() {
  static std::unique_ptr<TempDir> dir;
  static ProbeFixtures fixtures;
  if (!dir) {
    dir = std::make_unique<TempDir>();
    generate(dir->path(), fixtures);
  }
  return fixtures;
}

fs::path fakes_dir() { return TOVALIN_TEST_FAKES_DIR; }

}  // namespace tovalin::test
