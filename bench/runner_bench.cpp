// FFmpeg runner benchmark.
//
// 1. Overhead: the same ffmpeg job (about one second of work) started directly
//    (posix_spawn, output to /dev/null, waitpid) and through run_ffmpeg with a
//    control attached (progress on, two reader threads, 20 ms watch loop).
//    Reported as the ratio of the medians. The same comparison with
//    /bin/sleep 1, a one-second job that needs no CPU, isolates the runner's
//    own cost from CPU contention on a busy machine.
// 2. Cancellation latency: time from setting the cancellation flag to
//    run_ffmpeg returning, by which point the child is killed and reaped.
//
// Usage: runner_bench [ROUNDS]   (default 7)

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/process/runner.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using tovalin::engine::Engine;
using tovalin::engine::EngineControl;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string ffmpeg_path() {
  return std::string(TOVALIN_BENCH_RESOURCE_DIR) + "/ffmpeg/" + TOVALIN_BENCH_FFMPEG_TAG + "/ffmpeg";
}

// Encodes a generated clip to nothing: steady CPU work of about a second.
std::vector<std::string> job_args(double seconds) {
  return {"-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi",
          "-i", "testsrc2=size=640x360:rate=25:duration=" + std::to_string(seconds),
          "-c:v", "mpeg4", "-q:v", "5", "-f", "null", "-"};
}

double run_direct(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> storage = {program};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const auto t0 = Clock::now();
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  int status;
  waitpid(pid, &status, 0);
  const double t = seconds_since(t0);
  posix_spawn_file_actions_destroy(&fa);
  return t;
}

double run_through_runner(const Engine& engine, const std::vector<std::string>& args) {
  const auto t0 = Clock::now();
  auto r = tovalin::engine::run_ffmpeg(engine, args);
  const double t = seconds_since(t0);
  if (!r.ok()) {
    std::fprintf(stderr, "run_ffmpeg failed: %s\n", r.error().full_text().c_str());
    std::exit(1);
  }
  return t;
}

Engine controlled_engine(const std::string& program, std::atomic<long>* calls) {
  EngineControl control;
  control.progress = std::make_shared<const std::function<void(double)>>([calls](double) { ++*calls; });
  return Engine{program, {}, control};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const std::string program = ffmpeg_path();

  // Calibrate the job to about one second of wall time.
  double clip = 4.0;
  for (int i = 0; i < 4; ++i) {
    const double t = run_direct(program, job_args(clip));
    clip = std::max(0.5, clip / t);
  }
  const auto args = job_args(clip);

  std::vector<double> direct, runner;
  std::atomic<long> calls{0};
  const Engine engine = controlled_engine(program, &calls);
  for (int i = 0; i < rounds; ++i) {  // interleaved, so drift hits both alike
    direct.push_back(run_direct(program, args));
    runner.push_back(run_through_runner(engine, args));
  }
  const double ratio = median(runner) / median(direct);

  std::vector<double> sleep_direct, sleep_runner;
  const Engine sleep_engine{"/bin/sleep", {}, std::nullopt};  // sleep takes no progress arguments
  for (int i = 0; i < rounds; ++i) {
    sleep_direct.push_back(run_direct("/bin/sleep", {"1"}));
    sleep_runner.push_back(run_through_runner(sleep_engine, {"1"}));
  }
  const double sleep_ratio = median(sleep_runner) / median(sleep_direct);

  // Cancellation latency, on a job far longer than the wait before cancelling.
  std::vector<double> latency;
  for (int i = 0; i < std::max(rounds * 2, 11); ++i) {
    std::atomic<long> progress{0};
    Engine long_engine = controlled_engine(program, &progress);
    auto flag = long_engine.control->cancelled;
    Clock::time_point cancelled_at;
    std::thread canceller([&] {
      // Vary the moment within the watch cycle.
      std::this_thread::sleep_for(std::chrono::milliseconds(200 + 7 * i));
      cancelled_at = Clock::now();
      flag->store(true);
    });
    auto r = tovalin::engine::run_ffmpeg(long_engine, job_args(60));
    const auto returned = Clock::now();
    canceller.join();
    if (r.ok() || r.error().full_text() != "task cancelled") {
      std::fprintf(stderr, "expected a cancelled run\n");
      return 1;
    }
    latency.push_back(std::chrono::duration<double, std::milli>(returned - cancelled_at).count());
  }

  std::printf("job: %.2f s clip, %d rounds, %ld progress calls\n", clip, rounds, calls.load());
  std::printf("direct median: %.3f s\n", median(direct));
  std::printf("runner median: %.3f s\n", median(runner));
  std::printf("runner overhead ratio (ffmpeg job): %.3f\n", ratio);
  std::printf("runner overhead ratio (sleep 1): %.4f (direct %.4f s, runner %.4f s)\n", sleep_ratio,
              median(sleep_direct), median(sleep_runner));
  std::printf("cancellation to reaped, median: %.1f ms (min %.1f, max %.1f, %zu runs)\n", median(latency),
              *std::min_element(latency.begin(), latency.end()), *std::max_element(latency.begin(), latency.end()),
              latency.size());
  return 0;
}
