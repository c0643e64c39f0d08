// Fast fixed-time split of a large generated 1080p video into 10 parts,
// against the bare FFmpeg segment command with the same arguments and
// against cp of the same bytes; plus where validation's time goes.
//
// Usage: split_time_bench [WORK_DIR [TARGET_GB]]   (defaults: /tmp, 2)

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/probe/discovery.hpp"
#include "engine/operations/segment.hpp"
#include "engine/process/runner.hpp"
#include "engine/output/transaction.hpp"
#include "engine/output/validator.hpp"

namespace fs = std::filesystem;
using namespace tovalin::engine;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "split_time_bench: %s\n", what.c_str());
  std::exit(1);
}

void run_or_die(const fs::path& program, const std::vector<std::string>& args) {
  auto r = run_process(program, args);
  if (!r) die(program.string() + ": " + r.error().full_text());
  if (auto* failed = std::get_if<LaunchFailed>(&*r)) die("cannot start " + program.string() + ": " + failed->error.full_text());
  const auto* exited = std::get_if<RunExited>(&*r);
  if (!exited || !exited->status.success()) die(program.string() + " failed: " + (exited ? exited->stderr_bytes : ""));
}

void drop(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path work = fs::path(argc > 1 ? argv[1] : "/tmp") / "tovalin-split-bench";
  const double target_gb = argc > 2 ? std::stod(argv[2]) : 2.0;
  auto engine_r = discover_with_resource_dir(fs::path(TOVALIN_BENCH_RESOURCE_DIR));
  if (!engine_r) die(engine_r.error().full_text());
  const Engine engine = *engine_r;
  drop(work);
  fs::create_directories(work);

  // A 10 s 1080p clip at a high rate (one keyframe a second), joined to
  // itself by stream copy until the file is about the target size.
  const fs::path clip = work / "clip.mp4";
  auto t0 = Clock::now();
  run_or_die(engine.ffmpeg, {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                             "testsrc2=size=1920x1080:rate=30:duration=10", "-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=48000:duration=10", "-c:v", "libx264", "-preset",
                             "ultrafast", "-b:v", "40M", "-g", "30", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2",
                             clip.string()});
  const auto clip_bytes = fs::file_size(clip);
  const auto copies = static_cast<int>(target_gb * 1e9 / static_cast<double>(clip_bytes)) + 1;
  {
    std::ofstream list(work / "list.ffconcat");
    list << "ffconcat version 1.0\n";
    for (int i = 0; i < copies; ++i) list << "file 'clip.mp4'\n";
  }
  const fs::path input = work / "input.mp4";
  run_or_die(engine.ffmpeg, {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "concat", "-safe", "0",
                             "-i", (work / "list.ffconcat").string(), "-c", "copy", input.string()});
  const auto input_bytes = fs::file_size(input);
  std::printf("input: %d x 10 s clip, %.2f GB, made in %.1f s\n", copies, static_cast<double>(input_bytes) / 1e9,
              since(t0));

  auto input_probe = probe(engine, input);
  if (!input_probe) die(input_probe.error().full_text());
  const double duration = *input_probe->duration();
  const double seconds = duration / 10.0;

  // cp of the same bytes.
  t0 = Clock::now();
  run_or_die("/bin/cp", {input.string(), (work / "copy.mp4").string()});
  const double cp_s = since(t0);
  drop(work / "copy.mp4");

  // The bare segment command with the same arguments.
  fs::create_directories(work / "bare");
  SegmentPlan plan{std::nullopt, seconds, ProcessingMode::Fast, false};
  auto args = segment_args(input, *input_probe, work / "bare", plan);
  if (!args) die(args.error().full_text());
  t0 = Clock::now();
  run_or_die(engine.ffmpeg, *args);
  const double bare_s = since(t0);
  drop(work / "bare");

  // The whole split as the application runs it, timed step by step (the same
  // steps split_time takes, in its order): the parts are checked while the
  // segmenter writes the next ones, and what is left of the checks runs once
  // it has finished.
  const fs::path output = work / "parts";
  t0 = Clock::now();
  auto tx = OutputTransaction::create(output);
  if (!tx) die(tx.error().full_text());
  auto t_seg = Clock::now();
  std::optional<PipelinedValidation> checks;
  checks.emplace(engine_io(engine), *input_probe, std::nullopt, validation_workers());
  if (auto r = run_segment(engine, input, *input_probe, tx->staging_path(), plan,
                           [&checks](const fs::path& part) { checks->add(part); });
      !r.ok()) {
    die(r.error().full_text());
  }
  const double segment_s = since(t_seg);
  auto files = collect_media_files(tx->staging_path());
  if (!files) die(files.error().full_text());
  auto t_val = Clock::now();
  if (auto r = checks->finish(*files, FixedTime{seconds, ProcessingMode::Fast}); !r.ok()) {
    die(r.error().full_text());
  }
  const double validate_s = since(t_val);
  checks.reset();
  auto published = std::move(*tx).commit();
  if (!published) die(published.error().full_text());
  const double total_s = since(t0);
  const auto parts = files->size();

  // The same checks on the published parts, not overlapped with the
  // segmenter: one output and one check at a time (as before), then several
  // outputs at once.
  std::vector<fs::path> outs;
  for (const auto& f : *files) outs.push_back(*published / f.filename());
  const FixedTime expectation{seconds, ProcessingMode::Fast};
  auto t_seq = Clock::now();
  if (auto r = validate_split_with(engine_io(engine), *input_probe, outs, std::nullopt, expectation, 1); !r.ok()) {
    die(r.error().full_text());
  }
  const double sequential_s = since(t_seq);
  auto t_conc = Clock::now();
  if (auto r = validate_split(engine, *input_probe, outs, std::nullopt, expectation); !r.ok()) {
    die(r.error().full_text());
  }
  const double concurrent_s = since(t_conc);

  // One output's costs: a probe, and both decode windows in one run.
  auto t_probe = Clock::now();
  for (const auto& f : outs) (void)probe(engine, f);
  const double probes_s = since(t_probe);
  auto t_dec = Clock::now();
  for (const auto& f : outs) (void)decode_ends(engine, f, std::max(seconds - 0.5, 0.0));
  const double windows_s = since(t_dec) / static_cast<double>(outs.size());

  // The whole split_time once more, end to end.
  drop(output);
  auto t_full = Clock::now();
  std::fflush(stdout);
  if (auto r = split_time(engine, input, output, ProcessingMode::Fast, seconds); !r.ok()) die(r.error().full_text());
  const double split_time_s = since(t_full);

  std::printf("parts: %zu of %.3f s\n", parts, seconds);
  std::printf("cp:                      %7.2f s\n", cp_s);
  std::printf("bare ffmpeg segment:     %7.2f s\n", bare_s);
  std::printf("split_time end to end:   %7.2f s   (%.2fx bare, %.2fx cp)\n", split_time_s, split_time_s / bare_s,
              split_time_s / cp_s);
  std::printf("  stepwise: segment (parts checked meanwhile) %.2f s + rest of validation %.2f s (+ staging/commit) = %.2f s\n",
              segment_s, validate_s, total_s);
  std::printf("  validation: %.1f%% of the split, %.3f s per output\n", 100.0 * validate_s / total_s,
              validate_s / static_cast<double>(parts));
  std::printf("  the same checks after the segmenter: sequential %.2f s, %u at once %.2f s\n", sequential_s,
              validation_workers(), concurrent_s);
  std::printf("  one probe: %.3f s; both decode windows in one run: %.3f s\n",
              probes_s / static_cast<double>(outs.size()), windows_s);
  drop(work);
  return 0;
}
