#pragma once
// Silence detection (FFmpeg's silencedetect over the first audio stream) and
// the split at the chosen cut points.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/probe/discovery.hpp"
#include "engine/error.hpp"
#include "engine/operations/segment.hpp"

namespace tovalin::engine {

// One detected silence, in seconds.
struct SilenceInterval {
  double start = 0;
  double end = 0;
  double length = 0;
  bool operator==(const SilenceInterval&) const = default;
};

struct SilenceAnalysis {
  std::vector<SilenceInterval> intervals;
  std::vector<double> cut_points;
};

// Shortest distance of a cut point from either end of the input and from the
// previous cut point; also the shortest part a silence split may produce.
inline constexpr double kMinimumSilencePart = 0.5;

// Shortest decimal text that reads back as the same double, in plain
// positional notation: -30 -> "-30", -32.5 -> "-32.5", 0.5 -> "0.5".
std::string format_filter_number(double value);

// "silencedetect=noise=<T>dB:d=<M>,ametadata=mode=print:file=-"
std::string silence_filter_text(double threshold_db, double min_silence);

// The detection run's argument list (the runner adds its progress arguments).
std::vector<std::string> silence_detect_args(const std::filesystem::path& input, double threshold_db,
                                             double min_silence);

// Reads the metadata lines that ametadata prints: every start is pushed on a
// stack, every end closes the most recent open start; starts still open at the
// end of the text are closed at `duration`, oldest first.
Result<std::vector<SilenceInterval>> parse_silence_metadata(std::string_view text, double duration);

// The middles of the usable silences: at least 0.5 s from both ends of the
// input and from each other; of two silences that are too close, the longer wins.
std::vector<double> choose_cut_points(const std::vector<SilenceInterval>& intervals, double duration);

// Checks stored cut points against the input's duration before a split.
Result<void> check_silence_cut_points(const std::vector<double>& points, double duration);

// Runs silencedetect over the input's first audio stream and picks the cut points.
Result<SilenceAnalysis> detect_silence(const Engine& engine, const std::filesystem::path& input,
                                       double threshold_db, double min_silence);

// Cuts the input exactly at the given points into the new folder `output`,
// published only after validation.
Result<StagedOutputs> split_at_points(const Engine& engine, const std::filesystem::path& input,
                                      const std::filesystem::path& output, const std::vector<double>& cut_points,
                                      ProcessingMode mode);

}  // namespace tovalin::engine
