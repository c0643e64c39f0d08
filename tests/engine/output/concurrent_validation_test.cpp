// The concurrent and pipelined checks against the sequential procedure, the
// one-run decode of both windows against two runs, cancellation in the middle
// of a check, and the report's figures against ffprobe's.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "engine/operations/merge.hpp"
#include "engine/operations/segment.hpp"
#include "engine/operations/size_split.hpp"
#include "engine/output/validator.hpp"
#include "tests/engine/operations/ops_fixtures.hpp"
#include "tests/support/children.hpp"
#include "tests/support/media.hpp"

namespace tovalin::engine {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// Builds one stream entry for a made-up probe; the duration goes in as text in fmt's shortest
// form, so 10 becomes "10" and 10.5 "10.5", and nb_frames is set only when a count is given,
// otherwise it keeps its default.
StreamInfo stream(const char* type, double duration, std::optional<std::uint64_t> frames = std::nullopt) {
  StreamInfo s;
  s.codec_type = type;
  s.duration = fmt::format("{}", duration);
  if (frames) s.nb_frames = std::to_string(*frames);
  return s;
}

// The container-level duration is written the same way as the stream durations, so both read back
// as the same number.
ProbeOutput probe_of(double duration, std::vector<StreamInfo> streams) {
  ProbeOutput p;
  p.format.duration = fmt::format("{}", duration);
  p.streams = std::move(streams);
  return p;
}

// A video output of `seconds` at 25 frames per second; `audio_seconds`
// differs from it to make the A/V drift fail.
ProbeOutput video_out(double seconds, std::optional<double> audio_seconds = std::nullopt) {
  // The frame count is seconds × 25 truncated, so 10 s gives 250 frames; audio takes the video's
  // length unless `audio_seconds` is given, so video_out(10, 10.5) has 0.5 s of drift.
  return probe_of(seconds, {stream("video", seconds, static_cast<std::uint64_t>(seconds * 25)),
                            stream("audio", audio_seconds.value_or(seconds))});
}

// Output files on disk with made-up probes; chosen outputs fail chosen
// checks. Read-only while the checks run, so any number of threads may call
// the io at once.
class Outputs {
 public:
  // The names are zero-padded to three digits, so segment-000.mp4 to segment-004.mp4 sort in the
  // same order as their indices in `paths_`.
  explicit Outputs(std::size_t n, double seconds = 10) {
    for (std::size_t i = 0; i < n; ++i) add(fmt::format("segment-{:03}.mp4", i), video_out(seconds));
  }
  // Writes `bytes` filler characters (100 by default) and registers the probe under the full path;
  // the path is appended, so an added output always comes after the constructor's, e.g. a sixth
  // segment-005.mp4.
  void add(const std::string& name, ProbeOutput probe, std::size_t bytes = 100) {
    fs::path p = dir_ / name;
    std::ofstream(p) << std::string(bytes, 'x');
    probes_[p] = std::move(probe);
    paths_.push_back(p);
  }
  // `i` indexes `paths_` without a bounds check, so it must name an output already added; this
  // replaces only the probe, never the file.
  void set_probe(std::size_t i, ProbeOutput probe) { probes_[paths_[i]] = std::move(probe); }
  // With its probe gone, io.probe returns the ffprobe error naming this file.
  void fail_probe(std::size_t i) { probes_.erase(paths_[i]); }
  // Every decode function of io(), batch or single, fails for a path in `bad_decodes_`.
  void fail_decode(std::size_t i) { bad_decodes_.insert(paths_[i]); }
  // Truncates the file to zero bytes but keeps its probe, so only the emptiness check can catch
  // it.
  void empty(std::size_t i) { std::ofstream(paths_[i], std::ios::trunc); }
  const std::vector<fs::path>& paths() const { return paths_; }

  // `batch`: several outputs' windows in one run as well, failing when any
  // of them is bad (and counting its runs in `batch_runs`).
  ValidationIo io(bool one_run, bool batch = false) const {
    // The lambdas capture `this`, so this object must outlive every io it returns, and spoils
    // applied after io() are still seen by it.
    ValidationIo io;
    if (batch) {
      // The count goes up before the targets are looked at, so failed batch runs are counted too;
      // the error does not say which output was bad.
      io.decode_batch = [this](const std::vector<DecodeTarget>& targets) -> Result<void> {
        ++batch_runs;
        for (const auto& t : targets) {
          if (bad_decodes_.count(t.path)) return Error("ffmpeg failed (exit status: 1): one of several outputs");
        }
        return ok();
      };
    }
    // The lookup is by exact path, and a miss gives text such as "ffprobe failed (exit status: 1):
    // segment-003.mp4", which the cases match by prefix.
    io.probe = [this](const fs::path& p) -> Result<ProbeOutput> {
      auto it = probes_.find(p);
      if (it == probes_.end()) return Error("ffprobe failed (exit status: 1): " + p.filename().string());
      return it->second;
    };
    // The message carries the window's start, e.g. "segment-002.mp4 at 0" for the first window.
    io.decode_window = [this](const fs::path& p, double start) -> Result<void> {
      if (bad_decodes_.count(p)) return Error(fmt::format("ffmpeg failed (exit status: 1): {} at {}", p.filename().string(), start));
      return ok();
    };
    // When `one_run` is false, decode_ends stays unset; its message ends in "at 0", so a failure
    // reads alike with either setting, as the cases require.
    if (one_run) {
      io.decode_ends = [this](const fs::path& p, double) -> Result<void> {
        if (bad_decodes_.count(p)) return Error(fmt::format("ffmpeg failed (exit status: 1): {} at 0", p.filename().string()));
        return ok();
      };
    }
    return io;
  }

  // Runs of several outputs at once so far.
  mutable std::atomic<int> batch_runs{0};

 private:
  TempDir dir_;
  std::map<fs::path, ProbeOutput> probes_;
  std::set<fs::path> bad_decodes_;
  // Insertion order is the output order, so index 2 is reported as "output 3 of 5".
  std::vector<fs::path> paths_;
};

// Success becomes "ok " plus the report's JSON, so two verdicts compare equal only when the whole
// report matches, not just the pass; a failure is its full error text.
std::string verdict(const Result<ValidationReport>& r) {
  if (r.ok()) return "ok " + to_json(*r).dump();
  return r.error().full_text();
}

// Each case is checked sequentially, with 1, 2 and 4 workers, with and without batch decoding, and
// pipelined, for both `one_run` settings; every variant must produce exactly the sequential
// verdict string.
TEST(ConcurrentValidation, SameOutcomeAsTheSequentialOrder) {
  struct Case {
    std::string name;
    std::size_t outputs;
    double input_seconds;
    // Applied to fresh outputs before any io is built, so the same damage is seen by every variant
    // of the case.
    std::function<void(Outputs&)> spoil;
    SplitExpectation expectation;
    // A byte limit for each output; none means no size check.
    std::optional<std::uint64_t> limit;
    std::string expected;  // the start of the outcome ("ok" or the error text)
  };
  // Five 10 s outputs against a 50 s input fit this timing exactly, so the cases using it fail
  // only through their spoils.
  const FixedTime every10{10, ProcessingMode::Compatible};
  const std::vector<Case> cases = {
      {"all good", 5, 50, [](Outputs&) {}, every10, std::nullopt, "ok"},
      {"a probe failure comes before an earlier output's decode failure", 5, 50,
       [](Outputs& o) {
         // The probe failure at index 3 wins over the decode failure at index 1.
         o.fail_decode(1);
         o.fail_probe(3);
       },
       every10, std::nullopt, "ffprobe failed (exit status: 1): segment-003.mp4"},
      {"of two decode failures the lower output's", 5, 50,
       [](Outputs& o) {
         // Set high index first, so the expected lower name cannot come from insertion order.
         o.fail_decode(4);
         o.fail_decode(2);
       },
       every10, std::nullopt, "ffmpeg failed (exit status: 1): segment-002.mp4 at 0"},
      {"drift before a later empty output, named by position", 5, 50,
       [](Outputs& o) {
         // |10.5 − 10| = 500 ms, over the 250 ms allowed; index 2 is reported as output 3 of 5.
         o.set_probe(2, video_out(10, 10.5));
         o.empty(3);
       },
       every10, std::nullopt, "output 3 of 5 (segment-002.mp4): audio/video duration drift exceeds 250 ms"},
      {"an empty output before a later probe failure", 5, 50,
       [](Outputs& o) {
         // Only the prefix is matched because the empty file's path follows it.
         o.empty(1);
         o.fail_probe(4);
       },
       every10, std::nullopt, "output is empty: "},
      {"the byte limit of a later output after an earlier probe failure", 5, 50,
       [](Outputs& o) {
         o.fail_probe(1);
         // The sixth output has 5000 bytes against the 1000-byte limit, and six 10 s outputs make
         // 60 s, which is why the plain byte-limit case uses a 60 s input.
         o.add("segment-005.mp4", video_out(10), 5000);
       },
       Unconstrained{}, 1000, "ffprobe failed (exit status: 1): segment-001.mp4"},
      {"the byte limit", 5, 60,
       [](Outputs& o) { o.add("segment-005.mp4", video_out(10), 5000); },
       Unconstrained{}, 1000, "output exceeds byte limit: "},
      {"the total duration before any decode failure", 5, 80, [](Outputs& o) { o.fail_decode(0); }, Unconstrained{},
       std::nullopt, "split duration mismatch: input=80.000s outputs=50.000s"},
      {"the timing before any decode failure", 5, 50,
       [](Outputs& o) {
         // 12 s + 8 s keeps the total at 50 s, so the total check passes and the 12 s segment
         // fails the 10 s timing before output 0's decode failure is reported.
         o.set_probe(1, video_out(12));
         o.set_probe(2, video_out(8));
         o.fail_decode(0);
       },
       every10, std::nullopt, "fixed-time split does not match the requested timing: split segment too long"},
      {"cut points", 3, 30, [](Outputs& o) { o.fail_decode(2); }, CutPoints{{10, 20}}, std::nullopt,
       "ffmpeg failed (exit status: 1): segment-002.mp4"},
      {"cut point boundary before a decode failure", 3, 30, [](Outputs& o) { o.fail_decode(0); },
       CutPoints{{10, 21}}, std::nullopt, "split boundary mismatch: expected=21.000s actual=20.000s"},
      // 25 outputs: the sample leaves out index 2 (and 6, 10, ...).
      {"a decode failure outside the sample is never seen", 25, 250, [](Outputs& o) { o.fail_decode(2); },
       Unconstrained{}, std::nullopt, "ok"},
      {"the sample's failures in path order", 25, 250,
       [](Outputs& o) {
         // Index 6 lies outside the sample, so of the sampled failures 5 and 24 the lower path,
         // segment-005, must be named whichever thread finishes first.
         o.fail_decode(24);
         o.fail_decode(6);
         o.fail_decode(5);
       },
       Unconstrained{}, std::nullopt, "ffmpeg failed (exit status: 1): segment-005.mp4"},
  };
  // Fresh outputs for each case, so no spoil or batch count carries over.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outputs outputs(c.outputs);
    c.spoil(outputs);
    // The input probe sets the expected total; 80 s against five 10 s outputs gives the
    // "input=80.000s outputs=50.000s" mismatch.
    const auto input = video_out(c.input_seconds);
    for (const bool one_run : {false, true}) {
      // The reference: one output and one check at a time, each output decoded alone.
      const std::string sequential =
          verdict(validate_split_with(outputs.io(one_run), input, outputs.paths(), c.limit, c.expectation, 1));
      // rfind(prefix, 0) == 0 is a starts-with test.
      EXPECT_EQ(sequential.rfind(c.expected, 0), 0u) << sequential;
      for (const bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "several outputs decoded in one run" : "each output decoded alone");
        // One io per batch setting, shared by all worker counts and the pipelined run.
        const ValidationIo io = outputs.io(one_run, batch);
        for (const unsigned workers : {1u, 2u, 4u}) {
          EXPECT_EQ(verdict(validate_split_with(io, input, outputs.paths(), c.limit, c.expectation, workers)),
                    sequential)
              << workers << " workers";
        }
        // Pipelined: the outputs arrive from another thread, last first, while
        // earlier ones are being checked.
        PipelinedValidation pipelined(io, input, c.limit, 3);
        // The outputs are added last first; the join means finish is only called after all adds,
        // and finish gets the paths in their original order.
        std::thread writer([&] {
          for (auto it = outputs.paths().rbegin(); it != outputs.paths().rend(); ++it) pipelined.add(*it);
        });
        writer.join();
        EXPECT_EQ(verdict(pipelined.finish(outputs.paths(), c.expectation)), sequential) << "pipelined";
      }
    }
    // Decoding several outputs per run happened where there was more than one to decode.
    if (c.expected == "ok" && c.outputs > 1) {
      // The count adds up over every batch io built from these outputs; only passing cases with
      // several outputs must have used a batch run.
      EXPECT_GT(outputs.batch_runs.load(), 0);
    }
  }
}

TEST(ConcurrentValidation, ResetForgetsAnAttemptsOutputs) {
  Outputs bad(4);
  bad.fail_decode(0);
  Outputs good(4);
  // Four 10 s outputs against a 40 s input, so the checks pass.
  PipelinedValidation checks(good.io(true), video_out(40), std::nullopt, 2);
  // Same paths as `good` would be checked again after the reset.
  for (const auto& p : good.paths()) checks.add(p);
  // After the reset the same four paths are added again; a report of 4 outputs, not 8, shows the
  // first round's outputs were dropped.
  checks.reset();
  for (const auto& p : good.paths()) checks.add(p);
  auto r = checks.finish(good.paths(), Unconstrained{});
  ASSERT_TRUE(r.ok()) << r.error().full_text();
  EXPECT_EQ(r->outputs.size(), 4u);
}

// Cancelled in the middle of a check: the running checks stop, every waiting
// thread notices, and no child is left.
TEST(ConcurrentValidation, CancellationMidCheckStopsEverything) {
  TempDir dir;
  std::vector<fs::path> files;
  for (int i = 0; i < 4; ++i) {
    files.push_back(dir / fmt::format("segment-{:03}.mp4", i));
    // Four real 1 s videos, so the real probe and decodes run as children.
    test::make_video(files.back(), 1);
  }
  EngineControl control;
  // The flag is set through this handle from inside the probe wrapper, in the middle of a check.
  auto flag = control.cancelled;
  Engine engine{test::system_ffmpeg(), test::system_ffprobe(), control};
  ValidationIo io = engine_io(engine);
  std::atomic<int> calls{0};
  auto real_probe = io.probe;
  // `calls` and `flag` are captured by reference and the real probe by value; the second probe
  // call sets cancellation before it runs.
  io.probe = [&, real_probe](const fs::path& p) {
    if (++calls == 2) flag->store(true);
    return real_probe(p);
  };
  ProbeOutput input = video_out(4);
  // With one worker and with three, the flag and call count are reset first, so both runs cancel
  // at the same probe.
  for (const unsigned workers : {1u, 3u}) {
    flag->store(false);
    calls = 0;
    auto r = validate_split_with(io, input, files, std::nullopt, Unconstrained{}, workers);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::Cancelled) << r.error().full_text();
    // Cancellation must also leave no ffmpeg or ffprobe child running.
    EXPECT_TRUE(test::child_pids().empty());
  }
}

// An ffprobe that hangs on the staged parts (so a check is in progress when
// the task is cancelled) and is the real one for the input.
fs::path hanging_ffprobe(const fs::path& dir, const fs::path& marker) {
  // The empty `for` loop leaves the last argument in $last; a path under a .tovalin- directory
  // touches the marker and sleeps 30 s, and anything else runs the real ffprobe with all
  // arguments.
  const fs::path script = dir / "ffprobe";
  std::ofstream(script) << "#!/bin/sh\nfor last; do :; done\ncase \"$last\" in\n  */.tovalin-*) : > '"
                        << marker.string() << "'; exec sleep 30;;\nesac\nexec '" << test::system_ffprobe().string()
                        << "' \"$@\"\n";
  // owner_all includes execute, so the engine can run the script.
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

TEST(ConcurrentValidation, CancelledSplitLeavesNoChildAndNothingStaged) {
  TempDir dir;
  const fs::path input = dir / "in.mp4";
  test::make_video(input, 6);
  const fs::path marker = dir / "probing";
  EngineControl control;
  auto flag = control.cancelled;
  Engine engine{test::system_ffmpeg(), hanging_ffprobe(dir.path(), marker), control};
  const fs::path output = dir / "parts";
  std::optional<Result<StagedOutputs>> result;
  // The result is filled in on the task thread and read only after the join.
  std::thread task([&] { result = split_time(engine, input, output, ProcessingMode::Fast, 2); });
  // Polls up to 6000 × 10 ms = 60 s for the marker, which appears only once a staged part's probe
  // is hanging.
  for (int i = 0; i < 6000 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(marker));
  // Cancels while that probe is sleeping; the split must then return Cancelled.
  flag->store(true);
  task.join();
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->ok());
  EXPECT_EQ(result->error().code(), ErrorCode::Cancelled) << result->error().full_text();
  // Neither staged parts nor a published output may remain after the cancel.
  test::expect_nothing_left(dir.path(), output);
  EXPECT_TRUE(test::child_pids().empty());
}

// A clip of 4 s with a key frame a second and AAC, its index at the front.
fs::path good_clip(const fs::path& dir) {
  // At 25 fps, -g 25 puts a key frame every second; +faststart moves the index to the front, and
  // -shortest ends at the shorter of the two streams.
  const fs::path good = dir / "good.mp4";
  test::make_media(good, {"testsrc=size=320x240:rate=25:duration=4", "sine=duration=4"},
                   {"-c:v", "libx264", "-g", "25", "-c:a", "aac", "-movflags", "+faststart", "-shortest"});
  return good;
}

// A copy of `good` named `name` with `bytes` bytes overwritten at the
// fraction `at` of its length.
fs::path spoiled_copy(const fs::path& good, const fs::path& dir, const std::string& name, double at,
                      std::size_t bytes) {
  const fs::path p = dir / name;
  fs::copy_file(good, p);
  std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
  // The offset is size × `at`, so for a 100000-byte file and at 0.08 the 0xff bytes start at byte
  // 8000; the file keeps its length when they fit inside it.
  f.seekp(static_cast<std::streamoff>(static_cast<double>(fs::file_size(good)) * at));
  f << std::string(bytes, '\xff');
  return p;
}

// Both windows in one run fail exactly when one of the two runs fails.
TEST(ConcurrentValidation, OneRunDecodeGivesTheVerdictOfTwoRuns) {
  TempDir dir;
  const Engine engine = test::real_engine();
  const fs::path good = good_clip(dir.path());
  auto spoiled = [&](const std::string& name, double at, std::size_t bytes) {
    return spoiled_copy(good, dir.path(), name, at, bytes);
  };
  // Keeps the first `keep` of the file, so 0.6 drops the last 40%.
  auto truncated = [&](const std::string& name, double keep) {
    const fs::path p = dir / name;
    fs::copy_file(good, p);
    fs::resize_file(p, static_cast<std::uintmax_t>(static_cast<double>(fs::file_size(p)) * keep));
    return p;
  };
  const fs::path short_clip = dir / "short.mp4";
  // 0.3 s is shorter than the 0.5 s window, so its end window starts at 0.
  test::make_video(short_clip, 0.3);
  const fs::path tone = dir / "tone.wav";
  // An audio-only file, so the video maps find nothing.
  test::make_audio(tone, 2);
  struct Case {
    fs::path file;
    std::optional<bool> passes;  // none: whatever two runs say
  };
  const std::vector<Case> cases = {
      {good, true},
      {spoiled("start.mp4", 0.08, 4000), false},
      {spoiled("end.mp4", 0.93, 4000), false},
      {truncated("truncated.mp4", 0.6), std::nullopt},
      {short_clip, true},
      {tone, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    // If the probe or its duration fails, `d` stays 0 and the end window starts at 0.
    auto p = probe(engine, c.file);
    double d = 0;
    if (p.ok()) {
      if (auto known = p->duration(); known.ok()) d = *known;
    }
    // A 4 s clip gives 3.5; a 0.3 s clip gives max(−0.2, 0) = 0.
    const double end = std::max(d - 0.5, 0.0);
    // `&&` skips the end window when the start window already fails.
    const bool two_runs = decode_window(engine, c.file, 0).ok() && decode_window(engine, c.file, end).ok();
    const bool one_run = decode_ends(engine, c.file, end).ok();
    // Only the fixed cases pin the result; for the truncated file only the agreement below is
    // checked.
    if (c.passes) EXPECT_EQ(two_runs, *c.passes);
    EXPECT_EQ(one_run, two_runs);
  }
}

// Several outputs decoded in one run: it passes exactly when every output
// passes alone, and when it fails, every output gets its own verdict.
TEST(ConcurrentValidation, SeveralOutputsInOneRunGiveEachOutputsOwnVerdict) {
  TempDir dir;
  const Engine engine = test::real_engine();
  const fs::path good = good_clip(dir.path());
  auto spoiled = [&](const std::string& name, double at) { return spoiled_copy(good, dir.path(), name, at, 4000); };
  const fs::path short_clip = dir / "short.mp4";
  test::make_video(short_clip, 0.3);
  const fs::path tone = dir / "tone.wav";
  test::make_audio(tone, 2);
  const fs::path mp3 = dir / "tone.mp3";
  test::make_media(mp3, {"sine=duration=3"}, {"-c:a", "libmp3lame"});
  const fs::path start = spoiled("start.mp4", 0.08);
  const fs::path end = spoiled("end.mp4", 0.93);

  // Uses the same end-window start as the previous test: duration − 0.5, clamped at 0.
  auto target = [&](const fs::path& p) {
    auto probed = probe(engine, p);
    double d = 0;
    if (probed.ok()) {
      if (auto known = probed->duration(); known.ok()) d = *known;
    }
    return DecodeTarget{p, std::max(d - 0.5, 0.0)};
  };
  const ValidationIo io = engine_io(engine);
  struct Case {
    std::string name;
    std::vector<fs::path> files;
    bool batch_passes;
  };
  // The first case lists `good` twice, so one batch may name the same file more than once.
  const std::vector<Case> cases = {
      {"all good", {good, short_clip, tone, mp3, good}, true},
      {"a broken start among good ones", {good, start, tone, mp3}, false},
      {"a broken end last", {mp3, short_clip, end}, false},
      {"two broken", {end, good, start}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DecodeTarget> targets;
    for (const auto& f : c.files) targets.push_back(target(f));
    // Only the whole run's pass or fail is checked here, not which output failed.
    EXPECT_EQ(decode_batch(engine, targets).ok(), c.batch_passes);
    // One verdict per target, in target order.
    const auto verdicts = decode_targets(io, targets);
    ASSERT_EQ(verdicts.size(), targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
      // The reference: that output decoded alone, as the sequential checks decode it.
      auto alone = std::move(decode_targets(io, {targets[i]}).front());
      // A target decoded alone must agree with decode_ends on the same window.
      EXPECT_EQ(alone.ok(), decode_ends(engine, targets[i].path, targets[i].end_start).ok());
      EXPECT_EQ(verdicts[i].ok(), alone.ok()) << targets[i].path.filename();
      if (!alone.ok() && !verdicts[i].ok()) {
        // FFmpeg's own lines name its objects by address: the same failure, told as FFmpeg tells it.
        auto head = [](const Error& e) { return e.full_text().substr(0, e.full_text().find(": ")); };
        EXPECT_EQ(verdicts[i].error().code(), alone.error().code());
        EXPECT_EQ(head(verdicts[i].error()), head(alone.error()));
      }
    }
  }
}

TEST(ConcurrentValidation, DecodeBatchArguments) {
  // Each target gives two inputs, a 0.5 s window at the start and one from -ss at the end start
  // written with six decimals, so two targets are inputs 0 to 3; an end start of 0 has no -ss, and
  // every map ends in "?" so a missing stream is not an error; "V" picks video streams that are
  // not attached pictures.
  EXPECT_EQ(decode_batch_args({{"/o/a.mp3", 9.5}, {"/o/b.mp3", 0}}),
            (std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-xerror", "-nostdin",
                                      "-t", "0.5", "-i", "/o/a.mp3",
                                      "-ss", "9.500000", "-t", "0.5", "-i", "/o/a.mp3",
                                      "-t", "0.5", "-i", "/o/b.mp3",
                                      "-t", "0.5", "-i", "/o/b.mp3",
                                      "-map", "0:V:0?", "-map", "0:a:0?", "-map", "1:V:0?", "-map", "1:a:0?",
                                      "-map", "2:V:0?", "-map", "2:a:0?", "-map", "3:V:0?", "-map", "3:a:0?",
                                      "-f", "null", "-"}));
}

TEST(ConcurrentValidation, DecodeEndsArguments) {
  // The single-file form is the batch form with one target: inputs 0 and 1, with 41.5 written as
  // "41.500000".
  EXPECT_EQ(decode_ends_args("/o/segment-000.mp4", 41.5),
            (std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-xerror", "-nostdin",
                                      "-t", "0.5", "-i", "/o/segment-000.mp4", "-ss", "41.500000", "-t", "0.5", "-i",
                                      "/o/segment-000.mp4", "-map", "0:V:0?", "-map", "0:a:0?", "-map", "1:V:0?",
                                      "-map", "1:a:0?", "-f", "null", "-"}));
}

// nlohmann's get<double> throws if the value is not a number, failing the test.
double number(const nlohmann::ordered_json& j) { return j.get<double>(); }

// Returns the first check whose "check" field equals `name`, or nullptr, which callers test before
// reading from it.
const nlohmann::ordered_json* find_check(const std::vector<nlohmann::ordered_json>& checks, const std::string& name) {
  for (const auto& c : checks) {
    if (c["check"] == name) return &c;
  }
  return nullptr;
}

// The report's figures are those ffprobe gives for the published files.
TEST(ConcurrentValidation, ReportFiguresMatchFfprobe) {
  TempDir dir;
  const Engine engine = test::real_engine();
  const fs::path input = dir / "in.mp4";
  test::make_video(input, 7);

  auto split = split_time(engine, input, dir / "parts", ProcessingMode::Fast, 2);
  ASSERT_TRUE(split.ok()) << split.error().full_text();
  ASSERT_TRUE(split->validation.has_value());
  const auto& report = *split->validation;
  // A time split makes one attempt, so the report has no attempts field.
  EXPECT_FALSE(report.attempts.has_value());
  ASSERT_EQ(report.outputs.size(), split->files.size());
  double total = 0;
  std::uint64_t frames = 0;
  for (std::size_t i = 0; i < report.outputs.size(); ++i) {
    const auto& o = report.outputs[i];
    const fs::path& file = split->files[i];
    SCOPED_TRACE(o.name);
    EXPECT_EQ(o.name, file.filename().string());
    // The figures must equal ffprobe's exactly, not within a tolerance.
    EXPECT_DOUBLE_EQ(o.duration, test::probe_duration(file));
    EXPECT_EQ(o.size, fs::file_size(file));
    const auto* f = find_check(o.checks, "frames");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->at("actual").get<std::uint64_t>(), std::stoull(test::probe_entry(file, "stream=nb_frames", "v:0")));
    frames += f->at("actual").get<std::uint64_t>();
    const auto* probe_check = find_check(o.checks, "probe");
    ASSERT_NE(probe_check, nullptr);
    EXPECT_EQ(probe_check->at("actual"), "video");
    const double vd = std::stod(test::probe_entry(file, "stream=duration", "v:0"));
    const double ad = std::stod(test::probe_entry(file, "stream=duration", "a:0"));
    // The drift is the absolute difference of the first video and first audio stream durations.
    EXPECT_NEAR(number(find_check(o.checks, "av_drift")->at("actual")), std::fabs(vd - ad), 1e-9);
    // Only a size split has a byte limit, so a time split's outputs have no size_limit check.
    EXPECT_EQ(find_check(o.checks, "size_limit"), nullptr);
    // Every output but the last has a boundary check.
    EXPECT_EQ(find_check(o.checks, "boundary") != nullptr, i + 1 < report.outputs.size());
    ASSERT_NE(find_check(o.checks, "decode_end"), nullptr);
    // The end window starts at duration − 0.5 clamped at 0, e.g. 1.5 for a 2 s part.
    EXPECT_DOUBLE_EQ(number(find_check(o.checks, "decode_end")->at("start")), std::max(o.duration - 0.5, 0.0));
    total += o.duration;
  }
  const auto* total_check = find_check(report.checks, "duration_total");
  ASSERT_NE(total_check, nullptr);
  // The expected total is the input's duration; the actual total is the sum of the outputs'
  // durations.
  EXPECT_DOUBLE_EQ(number(total_check->at("expected")), test::probe_duration(input));
  EXPECT_NEAR(number(total_check->at("actual")), total, 1e-9);
  const auto* frame_check = find_check(report.checks, "frame_total");
  ASSERT_NE(frame_check, nullptr);
  EXPECT_EQ(frame_check->at("actual").get<std::uint64_t>(), frames);
  EXPECT_EQ(frame_check->at("expected").get<std::uint64_t>(),
            std::stoull(test::probe_entry(input, "stream=nb_frames", "v:0")));
  const auto* count = find_check(report.checks, "output_count");
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->at("actual").get<std::size_t>(), split->files.size());

  // A size split records its attempts and each part's byte limit (a
  // lossless input is large enough to leave room beside the margin).
  const fs::path large = dir / "large.mp4";
  test::make_media(large, {"testsrc2=size=320x240:rate=25:duration=8", "sine=duration=8"},
                   {"-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-g", "25", "-c:a", "aac", "-shortest"});
  // Half the file's size, so the split must make at least two parts.
  const std::uint64_t limit = fs::file_size(large) / 2;
  auto sized = split_size(engine, large, dir / "sized", limit, ProcessingMode::Fast);
  ASSERT_TRUE(sized.ok()) << sized.error().full_text();
  ASSERT_TRUE(sized->validation.has_value());
  // The report's attempts must match those the split itself returns.
  EXPECT_EQ(sized->validation->attempts, sized->attempts);
  for (std::size_t i = 0; i < sized->files.size(); ++i) {
    const auto* size_check = find_check(sized->validation->outputs[i].checks, "size_limit");
    ASSERT_NE(size_check, nullptr);
    EXPECT_EQ(size_check->at("limit").get<std::uint64_t>(), limit);
    EXPECT_EQ(size_check->at("actual").get<std::uint64_t>(), fs::file_size(sized->files[i]));
  }

  // A merge reports its one file, with the expected and measured duration.
  const fs::path second = dir / "second.mp4";
  test::make_video(second, 3);
  // Merges the 7 s input and a 3 s video into one file.
  auto merged = merge(engine, {input, second}, dir / "merged", ProcessingMode::Fast);
  ASSERT_TRUE(merged.ok()) << merged.error().full_text();
  ASSERT_TRUE(merged->validation.has_value());
  ASSERT_EQ(merged->validation->outputs.size(), 1u);
  const auto& m = merged->validation->outputs[0];
  EXPECT_DOUBLE_EQ(m.duration, test::probe_duration(merged->files[0]));
  EXPECT_EQ(m.size, fs::file_size(merged->files[0]));
  const auto* d = find_check(m.checks, "duration");
  ASSERT_NE(d, nullptr);
  EXPECT_DOUBLE_EQ(number(d->at("actual")), m.duration);
  // A merge report carries only its output's checks, with no report-level checks.
  EXPECT_TRUE(merged->validation->checks.empty());
}

}  // namespace
}  // namespace tovalin::engine
