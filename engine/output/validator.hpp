#pragma once
// Every failed check carries ErrorCode::ValidationFailed.
//
// Output validation: decides whether the files FFmpeg wrote into a staging
// folder may be published. Structural checks (exists, not empty, byte limit,
// probes as media, A/V drift), arithmetic checks (durations, frame counts,
// output count and cut times against the request) and decoding of the first
// and last half second of each output (of a bounded sample).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/base/engine.hpp"
#include "engine/base/kinds.hpp"
#include "engine/base/error.hpp"
#include "engine/probe/model.hpp"
#include "engine/output/validation_report.hpp"

namespace tovalin::engine {

// What a split was asked for.
struct FixedTime {
  double segment_duration = 0;
  ProcessingMode mode = ProcessingMode::Fast;
};
struct CutPoints {
  std::vector<double> cut_times;  // ascending; M cut times mean M + 1 outputs
};
struct Unconstrained {};
using SplitExpectation = std::variant<FixedTime, CutPoints, Unconstrained>;

inline constexpr std::size_t kDecodeSampleLimit = 20;
inline constexpr double kAvSyncTolerance = 0.25;
inline constexpr double kDecodeWindowSeconds = 0.5;

// Regular files of `dir` (except the merge manifest "concat.ffconcat"),
// sorted byte-wise by name.
Result<std::vector<std::filesystem::path>> collect_media_files(const std::filesystem::path& dir);

// The checks of every output, several outputs at once (validation_workers).
Result<ValidationReport> validate_split(const Engine& engine, const ProbeOutput& input,
                                        const std::vector<std::filesystem::path>& outputs,
                                        std::optional<std::uint64_t> byte_limit, const SplitExpectation& expectation);

// `input_drift`: the audio/video drift the inputs brought along (see
// av_drift), which the merged file may keep.
Result<ValidationReport> validate_merge(const Engine& engine, const std::filesystem::path& merged,
                                        MediaKind expected_kind, double expected_duration, double input_drift = 0);

// How far the first video and first audio stream differ in length, in
// seconds (absolute); 0 when either stream or either length is missing.
double av_drift(const std::vector<StreamInfo>& streams);

// Fails when the first video and the first audio stream differ in length by
// more than 250 ms beyond `input_drift`, the drift the source already had (a
// trailer whose audio stops early, a screen recording): only drift that the
// processing introduced fails.
Result<void> validate_av_sync(const std::vector<StreamInfo>& streams, double input_drift = 0);

// Probes and decodes the first and last half second of each file of the
// sample chosen by `decode_sample`.
Result<void> bounded_decode(const Engine& engine, const std::vector<std::filesystem::path>& paths);

// Decodes half a second from `start` seconds into the null muxer.
Result<void> decode_window(const Engine& engine, const std::filesystem::path& path, double start);

// The argument list of one decode window.
std::vector<std::string> decode_window_args(const std::filesystem::path& path, double start);

// At most 20 paths: all of them up to 20, otherwise the first, the last and
// 18 evenly spaced ones, sorted by path with duplicates removed.
std::vector<std::filesystem::path> decode_sample(const std::vector<std::filesystem::path>& paths);

// The arithmetic of a fixed-time split on the outputs' durations, in order.
// A last output may also hold a folded tail of up to kShortestTail seconds.
// Returns the detailed failure ("split output-count mismatch...", "split
// segment too long...", "split boundary mismatch..."), not yet wrapped.
Result<void> check_fixed_time(double input_duration, double segment_duration, bool keyframe_bound,
                              const std::vector<double>& durations);
// The output-count step of check_fixed_time alone (planning knows the count
// of a stream copy's parts before the split runs).
Result<void> check_fixed_time_count(double input_duration, double segment_duration, std::size_t outputs);
// The fixed-time check's own error around a detailed failure: for a stream
// copy of video, FAST_SPLIT_TIMING_UNSUPPORTED naming compatible mode.
Error fixed_time_error(Error cause, bool keyframe_bound);
Result<void> check_cut_points(const std::vector<double>& cut_times, const std::vector<double>& durations);

// One output's two decode windows: from 0, and from `end_start` (its last
// half second).
struct DecodeTarget {
  std::filesystem::path path;
  double end_start = 0;
  bool later_part = false;  // not the split's first output: its opening frames are counted too
};

// The most outputs whose windows one FFmpeg run decodes (each is two inputs
// with their decoders open at once).
inline constexpr std::size_t kDecodeBatchLimit = 8;
// The first video stream's packets in a file's opening half second, and the
// frames the decoder really put out from them. A part cut at a picture that
// needs earlier pictures (an open GOP's leading B-frames, HEVC's RASL
// pictures) holds packets the decoder drops or an edit list hides.
struct StartFrames {
  std::uint64_t packets = 0;
  std::uint64_t frames = 0;
};
std::vector<std::string> start_frames_args(const std::filesystem::path& path);
// Reads ffprobe's listing of start_frames_args; a decoder error it logged
// fails with the decoder's line.
Result<StartFrames> parse_start_frames(const std::filesystem::path& path, std::string_view listing,
                                       std::string_view errors);
Result<StartFrames> start_frames(const Engine& engine, const std::filesystem::path& path);

// The outside world the validator reads, replaceable in tests. Every member
// may be called from several threads at once.
struct ValidationIo {
  std::function<Result<ProbeOutput>(const std::filesystem::path&)> probe;
  std::function<Result<void>(const std::filesystem::path&, double start)> decode_window;
  // Decodes the window at 0 and the one at `end_start` in one run; when
  // empty, decode_window runs for each.
  std::function<Result<void>(const std::filesystem::path&, double end_start)> decode_ends;
  // Decodes the windows of several outputs in one run, succeeding only when
  // every one of them is clean (it may be stricter than the checks of each
  // output alone, never looser). When it fails, each output is decoded again
  // alone, so that every verdict and message is that output's own. When
  // empty, each output is decoded alone.
  std::function<Result<void>(const std::vector<DecodeTarget>&)> decode_batch;
  // The first video stream's opening half second of a part that does not
  // start the input: what was read and what the decoder put out. Empty: not
  // checked.
  std::function<Result<StartFrames>(const std::filesystem::path&)> start_frames;
  // Set when the task is cancelled; waiting stops and "task cancelled" is
  // the outcome.
  std::shared_ptr<std::atomic<bool>> cancelled;
};
// The task's engine, without its progress callback: the checks' positions
// inside single outputs say nothing of the task's progress.
ValidationIo engine_io(const Engine& engine);

// The start and end windows of one file in one FFmpeg run: the file opened
// twice, each input seeked and limited to half a second, both decoded into
// the null muxer, stopping at the first decoding error.
std::vector<std::string> decode_ends_args(const std::filesystem::path& path, double end_start);
Result<void> decode_ends(const Engine& engine, const std::filesystem::path& path, double end_start);

// The windows of several outputs in one FFmpeg run: each output opened
// twice as in decode_ends_args, every input's first video and audio stream
// into one null output, stopping at the first decoding error. The run fails
// too when FFmpeg logged any error without stopping.
std::vector<std::string> decode_batch_args(const std::vector<DecodeTarget>& targets);
Result<void> decode_batch(const Engine& engine, const std::vector<DecodeTarget>& targets);

// The verdict of each target's decode, in order: one run for all of them
// when the io has decode_batch, and each alone where that run failed. With
// `stop_at_failure` the verdicts end at the first failure.
std::vector<Result<void>> decode_targets(const ValidationIo& io, const std::vector<DecodeTarget>& targets,
                                         bool stop_at_failure = false);

// The number of outputs checked at once: the cores, at least 1.
unsigned validation_workers();

// The checks in their sequential order, one output and one check at a time:
//   1. for each output in list order: its metadata, emptiness, byte limit,
//      probe, kind, A/V drift, duration and frame count;
//   2. the total duration, the frame total, then the expectation (output
//      count, each output's length and boundary, in list order);
//   3. for each output of the decode sample in sample order: its start
//      window, then its end window.
// The first failure in that order is the outcome. `workers` above 1 runs the
// checks of several outputs at once, with the same outcome.
Result<ValidationReport> validate_split_with(const ValidationIo& io, const ProbeOutput& input,
                                             const std::vector<std::filesystem::path>& outputs,
                                             std::optional<std::uint64_t> byte_limit,
                                             const SplitExpectation& expectation, unsigned workers = 1);
Result<ValidationReport> validate_merge_with(const ValidationIo& io, const std::filesystem::path& merged,
                                             MediaKind expected_kind, double expected_duration,
                                             double input_drift = 0);
Result<void> bounded_decode_with(const ValidationIo& io, const std::vector<std::filesystem::path>& paths);

// The checks of a split run while the outputs arrive: each output handed to
// add() (once it is final: the writer has closed it and nothing rewrites
// it) is probed and checked, and decoded when it may belong to the decode
// sample, on up to `workers` threads, while the caller goes on writing the
// next one. finish() takes the final output list, checks what is still
// missing and gives exactly the outcome of the sequential procedure on that
// list. Destroying the object stops the work (runs in progress end first;
// with the cancellation flag set they are killed) and joins every thread.
class PipelinedValidation {
 public:
  PipelinedValidation(ValidationIo io, const ProbeOutput& input, std::optional<std::uint64_t> byte_limit,
                      unsigned workers);
  ~PipelinedValidation();
  PipelinedValidation(const PipelinedValidation&) = delete;
  PipelinedValidation& operator=(const PipelinedValidation&) = delete;

  // Thread-safe; a path already added is ignored.
  void add(const std::filesystem::path& output);
  // Forgets every output added so far (a size split's attempt that did not
  // fit): waits for the checks running on them and drops their results.
  void reset();
  Result<ValidationReport> finish(const std::vector<std::filesystem::path>& outputs,
                                  const SplitExpectation& expectation);

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::vector<std::thread> threads_;
};

}  // namespace tovalin::engine
