// Timeline benchmark.
//
// 1. A big video: the key-frame index and the thumbnail strip, each alone and
//    both at once (as the application runs them), median of the rounds.
// 2. An audio file: the peaks (one low-rate decode, reduced on the fly)
//    against a bare decode of the same stream to the null muxer; reported as
//    the ratio of the medians.
//
// Usage: timeline_bench VIDEO AUDIO [ROUNDS]   (default 3)

#include <sys/wait.h>
#include <spawn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/timeline/timeline.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace engine = tovalin::engine;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
double timed(int rounds, F&& f) {
  std::vector<double> runs;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    f();
    runs.push_back(seconds_since(t0));
  }
  return median(runs);
}

void spawn_and_wait(const std::vector<std::string>& argv) {
  std::vector<char*> raw;
  for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1, 0);
  pid_t pid = 0;
  if (posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ) != 0) std::exit(2);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
}

template <class T>
void require(const tovalin::Result<T>& r, const char* what) {
  if (!r.ok()) {
    std::fprintf(stderr, "%s failed: %s\n", what, r.error().full_text().c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: timeline_bench VIDEO AUDIO [ROUNDS]\n");
    return 2;
  }
  const std::string video = argv[1];
  const std::string audio = argv[2];
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const engine::Engine eng{"/usr/bin/ffmpeg", "/usr/bin/ffprobe", std::nullopt};

  auto vprobe = engine::probe(eng, video);
  require(vprobe, "probe");
  std::size_t keys = 0;
  const double index = timed(rounds, [&] {
    auto r = engine::keyframe_index(eng, video, *vprobe);
    require(r, "key-frame index");
    keys = r->times.size();
  });
  const double strip = timed(rounds, [&] { require(engine::thumbnail_strip(eng, video, *vprobe), "thumbnails"); });
  const double both = timed(rounds, [&] {
    std::thread t([&] { require(engine::keyframe_index(eng, video, *vprobe), "key-frame index"); });
    require(engine::thumbnail_strip(eng, video, *vprobe), "thumbnails");
    t.join();
  });
  std::printf("key-frame index: %.3f s (%zu key frames)\n", index, keys);
  std::printf("thumbnail strip: %.3f s\n", strip);
  std::printf("index and strip at once: %.3f s\n", both);

  auto aprobe = engine::probe(eng, audio);
  require(aprobe, "probe");
  const double peaks = timed(rounds, [&] { require(engine::audio_peaks(eng, audio, *aprobe), "peaks"); });
  const double bare = timed(rounds, [&] {
    spawn_and_wait({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-i", audio, "-map", "0:a:0",
                    "-f", "null", "-"});
  });
  std::printf("peaks: %.3f s, bare decode: %.3f s, ratio %.2f\n", peaks, bare, peaks / bare);
  return 0;
}
