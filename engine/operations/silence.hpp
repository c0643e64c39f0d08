#pragma once
// Silence detection (FFmpeg's silencedetect over the first audio stream) and
// the split at the chosen cut points.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/probe/discovery.hpp"
#include "engine/base/error.hpp"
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

// One silence as one detection run reported it: the end is missing while the
// silence still runs where the run stopped reading.
struct ReportedSilence {
  double start = 0;
  std::optional<double> end;
  bool operator==(const ReportedSilence&) const = default;
};

// The metadata lines read as in parse_silence_metadata, with the starts still
// open at the end of the text left open (oldest first, after the closed ones).
Result<std::vector<ReportedSilence>> parse_reported_silences(std::string_view text);

// One of the time ranges that detection runs over at once. The run decodes
// [read_start, read_end) of the input (seconds from its first timestamp; the
// last range reads to the end of the input) and answers for the silences that
// start inside [start, end). The read reaches `overlap` past both ends of the
// core, so that silencedetect has settled at `start` and a silence starting
// just before `end` is still long enough to be reported.
struct SilenceRange {
  double start = 0;
  double end = 0;
  double read_start = 0;
  double read_end = 0;
  bool last = false;
  bool operator==(const SilenceRange&) const = default;
};

// How detect_silence divides its input.
struct SilenceRangeOptions {
  // Number of ranges; 0 takes one per processor core.
  unsigned count = 0;
  // Inputs shorter than this are read in one run.
  double minimum_input = 60;
  // Shortest core a range may have (more ranges would mostly re-read overlap).
  double minimum_range = 30;
};

// The read reaches this far past a core on either side: the minimum silence
// plus a guard for the decoder's settling after a seek (a few frames) and for
// the rounding of the printed times.
double silence_range_overlap(double min_silence);

// Whether runs that seek into the input see the same sample times as one run
// from its start. FFmpeg gives a decoded frame its packet's timestamp rounded
// to the sample when the stream's time base is at least as fine as a sample;
// with a coarser one (Matroska's milliseconds) it carries the rounding over
// from the frames before, so a run that starts elsewhere can be a few samples off.
bool range_seek_keeps_sample_times(std::string_view time_base, std::string_view sample_rate);

// Inputs this long or longer are read in one run.
inline constexpr double kLongestRangedInput = 1e6;

// The ranges for an input of `duration` seconds: empty when it is read in one run
// (short input, unknown or very long duration, a single core).
std::vector<SilenceRange> silence_ranges(double duration, double min_silence, const SilenceRangeOptions& options);

// The run over one range: seeks accurately with timestamps kept relative to the
// input's first timestamp, so silencedetect prints the same times as a run over
// the whole input.
std::vector<std::string> silence_range_args(const std::filesystem::path& input, double threshold_db,
                                            double min_silence, const SilenceRange& range);

// Joins what the runs over `ranges` reported into the silences one run over the
// whole input reports: each range answers for the silences starting in its core;
// a silence still open where its range stops reading takes its end from the
// following range(s). Fails when a range's report cannot be continued, which
// means the ranges did not decode alike; the caller then reads the input in one run.
Result<std::vector<ReportedSilence>> join_range_silences(const std::vector<SilenceRange>& ranges,
                                                         const std::vector<std::vector<ReportedSilence>>& reports,
                                                         double min_silence);

// Runs silencedetect over the input's first audio stream and picks the cut
// points. A long input is read in several ranges at once (see SilenceRange);
// the result equals that of one run over the whole input.
Result<SilenceAnalysis> detect_silence(const Engine& engine, const std::filesystem::path& input,
                                       double threshold_db, double min_silence);
Result<SilenceAnalysis> detect_silence(const Engine& engine, const std::filesystem::path& input,
                                       double threshold_db, double min_silence, const SilenceRangeOptions& ranges);

// Cuts the input exactly at the given points into the new folder `output`,
// published only after validation.
Result<StagedOutputs> split_at_points(const Engine& engine, const std::filesystem::path& input,
                                      const std::filesystem::path& output, const std::vector<double>& cut_points,
                                      ProcessingMode mode);

// How split_at_listed_points differs between the splits that use it.
struct ListedSplit {
  // The task named in the published outputs.
  std::string task = "split-silence";
  // A stream copy of video may cut at the points: they are the key frames
  // the segmenter cuts at.
  bool fast_video = false;
  // Renames the parts in the staging folder once they are written (given the
  // number of parts); the new names must sort in the parts' order.
  std::function<Result<void>(const std::filesystem::path& staging, std::size_t parts)> rename;
};

// Cuts the input exactly at the given points (checked as split_at_points
// checks them) into the new folder `output`, published after validation.
Result<StagedOutputs> split_at_listed_points(const Engine& engine, const std::filesystem::path& input,
                                             const std::filesystem::path& output,
                                             const std::vector<double>& cut_points, ProcessingMode mode,
                                             const ListedSplit& listed);

}  // namespace tovalin::engine
