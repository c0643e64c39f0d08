#pragma once
// Every failed check carries ErrorCode::ValidationFailed.
//
// Output validation: decides whether the files FFmpeg wrote into a staging
// folder may be published. Structural checks (exists, not empty, byte limit,
// probes as media, A/V drift), arithmetic checks (durations, frame counts,
// output count and cut times against the request) and decoding of the first
// and last half second of each output (of a bounded sample).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/probe/discovery.hpp"
#include "engine/error.hpp"
#include "engine/probe/model.hpp"
#include "engine/operations/segment.hpp"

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

Result<void> validate_split(const Engine& engine, const ProbeOutput& input,
                            const std::vector<std::filesystem::path>& outputs, std::optional<std::uint64_t> byte_limit,
                            const SplitExpectation& expectation);

// `input_drift`: the audio/video drift the inputs brought along (see
// av_drift), which the merged file may keep.
Result<void> validate_merge(const Engine& engine, const std::filesystem::path& merged, MediaKind expected_kind,
                            double expected_duration, double input_drift = 0);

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
Result<void> check_cut_points(const std::vector<double>& cut_times, const std::vector<double>& durations);

// The outside world the validator reads, replaceable in tests.
struct ValidationIo {
  std::function<Result<ProbeOutput>(const std::filesystem::path&)> probe;
  std::function<Result<void>(const std::filesystem::path&, double start)> decode_window;
};
ValidationIo engine_io(const Engine& engine);

Result<void> validate_split_with(const ValidationIo& io, const ProbeOutput& input,
                                 const std::vector<std::filesystem::path>& outputs,
                                 std::optional<std::uint64_t> byte_limit, const SplitExpectation& expectation);
Result<void> validate_merge_with(const ValidationIo& io, const std::filesystem::path& merged, MediaKind expected_kind,
                                 double expected_duration, double input_drift = 0);
Result<void> bounded_decode_with(const ValidationIo& io, const std::vector<std::filesystem::path>& paths);

}  // namespace tovalin::engine
