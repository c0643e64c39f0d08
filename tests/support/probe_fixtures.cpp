#include "tests/support/probe_fixtures.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/media.hpp"

namespace tovalin::test {
namespace fs = std::filesystem;

namespace {

// Makes `target` with `make` (which writes the path it is given) unless it
// exists; a file appears only complete, by rename.
template <class Make>
void ensure(const fs::path& target, Make make) {
  if (fs::exists(target)) return;
  fs::path partial = target.parent_path() / (".partial-" + target.filename().string());
  fs::path partial_file = partial;
  partial_file += target.extension();  // ffmpeg picks the container by extension
  make(partial_file);
  if (::testing::Test::HasFatalFailure()) return;
  fs::rename(partial_file, target);
}

void generate(const fs::path& dir, ProbeFixtures& f) {
  f.mp4 = dir / "clip.mp4";
  ensure(f.mp4, [](const fs::path& p) { make_video(p, 2.0, 320, 240, 25, true); });

  f.mp3_cover = dir / "song.mp3";
  ensure(f.mp3_cover, [](const fs::path& p) {
    make_media(p, {"sine=frequency=440:sample_rate=44100:duration=1", "color=c=blue:size=32x32:rate=1:duration=1"},
               {"-map", "0:a", "-map", "1:v", "-frames:v", "1", "-c:a", "libmp3lame", "-b:a", "64k", "-c:v", "png",
                "-disposition:v", "attached_pic", "-id3v2_version", "3"});
  });

  f.wav = dir / "tone.wav";
  ensure(f.wav, [](const fs::path& p) { make_audio(p, 1.0); });

  f.gif = dir / "still.gif";
  ensure(f.gif, [](const fs::path& p) {
    make_media(p, {"color=c=red:size=64x64:rate=25"}, {"-frames:v", "1", "-c:v", "gif"});
  });

  f.subtitles = dir / "captions.mkv";
  ensure(f.subtitles, [&dir](const fs::path& p) {
    auto srt = dir / "captions.srt";
    std::ofstream(srt) << "1\n00:00:00,000 --> 00:00:01,000\nhello\n";
    std::string log;
    int rc = run_program({system_ffmpeg().string(), "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i",
                          srt.string(), "-c:s", "srt", p.string()},
                         &log);
    ASSERT_EQ(rc, 0) << log;
  });
}

}  // namespace

const ProbeFixtures& probe_fixtures() {
  // CTest runs every test case in its own process: the files are made once
  // into a folder of the build tree and reused by every later process, with a
  // lock so that parallel tests do not make them twice.
  static ProbeFixtures fixtures;
  static bool ready = false;
  if (!ready) {
    const fs::path dir = fs::path(TOVALIN_TEST_MEDIA_CACHE) / "probe-v1";
    fs::create_directories(dir);
    int lock = ::open((dir / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    generate(dir, fixtures);
    if (lock >= 0) ::close(lock);
    ready = !::testing::Test::HasFailure();
  }
  return fixtures;
}

fs::path fakes_dir() { return TOVALIN_TEST_FAKES_DIR; }

}  // namespace tovalin::test
