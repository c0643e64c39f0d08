#include "engine/operations/silence.hpp"

#include "engine/operations/exact.hpp"

#include "engine/probe/truncation.hpp"

#include <fmt/format.h>

#include <algorithm>

#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "engine/probe/model.hpp"
#include "engine/process/runner.hpp"
#include "engine/base/text.hpp"
#include "engine/base/unicode.hpp"
#include "engine/output/transaction.hpp"
#include "engine/output/validator.hpp"

namespace tovalin::engine {

namespace {

constexpr std::string_view kStartKey = "lavfi.silence_start=";
constexpr std::string_view kEndKey = "lavfi.silence_end=";

// Describes the first invalid UTF-8 sequence, if any.
std::optional<std::string> utf8_problem(std::string_view s) {
  const auto fault = first_utf8_fault(s);
  if (!fault) return std::nullopt;
  if (fault->incomplete) return fmt::format("incomplete utf-8 byte sequence from index {}", fault->index);
  return fmt::format("invalid utf-8 sequence of {} bytes from index {}", fault->valid_prefix, fault->index);
}

}  // namespace

std::string format_filter_number(double value) {
  // Fixed notation without a precision gives the shortest text that reads back
  // as the same value, and never an exponent.
  std::array<char, 400> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", value);
  return std::string(buf.data(), end);
}

std::string silence_filter_text(double threshold_db, double min_silence) {
  return "silencedetect=noise=" + format_filter_number(threshold_db) + "dB:d=" + format_filter_number(min_silence) +
         ",ametadata=mode=print:file=-";
}

std::vector<std::string> silence_detect_args(const std::filesystem::path& input, double threshold_db,
                                             double min_silence) {
  return {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", ffmpeg_file_arg(input), "-map", "0:a:0",
          "-af", silence_filter_text(threshold_db, min_silence), "-f", "null", "-"};
}

Result<std::vector<ReportedSilence>> parse_reported_silences(std::string_view text) {
  std::vector<double> open;
  std::vector<ReportedSilence> silences;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = nl == std::string_view::npos ? text.substr(pos) : text.substr(pos, nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (line.starts_with(kStartKey)) {
      auto start = parse_float(line.substr(kStartKey.size()));
      if (!start) return std::move(start).error().context("invalid silence start");
      open.push_back(*start);
    } else if (line.starts_with(kEndKey)) {
      auto end = parse_float(line.substr(kEndKey.size()));
      if (!end) return std::move(end).error().context("invalid silence end");
      if (open.empty()) return Error("silence end has no matching start");
      const double start = open.back();
      open.pop_back();
      silences.push_back({start, *end});
    }
  }
  for (double start : open) silences.push_back({start, std::nullopt});
  return silences;
}

namespace {

std::vector<SilenceInterval> close_silences(const std::vector<ReportedSilence>& silences, double duration) {
  std::vector<SilenceInterval> intervals;
  intervals.reserve(silences.size());
  for (const auto& s : silences) {
    const double end = s.end.value_or(duration);
    intervals.push_back({s.start, end, end - s.start});
  }
  return intervals;
}

}  // namespace

Result<std::vector<SilenceInterval>> parse_silence_metadata(std::string_view text, double duration) {
  auto silences = parse_reported_silences(text);
  if (!silences) return std::move(silences).error();
  return close_silences(*silences, duration);
}

std::vector<double> choose_cut_points(const std::vector<SilenceInterval>& intervals, double duration) {
  std::vector<SilenceInterval> chosen;
  for (const auto& interval : intervals) {
    const double mid = (interval.start + interval.end) * 0.5;
    if (mid < kMinimumSilencePart || duration - mid < kMinimumSilencePart) continue;
    if (chosen.empty()) {
      chosen.push_back(interval);
      continue;
    }
    auto& last = chosen.back();
    const double last_mid = (last.start + last.end) * 0.5;
    if (mid - last_mid >= kMinimumSilencePart) {
      chosen.push_back(interval);
    } else if (interval.length > last.length) {
      last = interval;
    }
  }
  std::vector<double> points;
  points.reserve(chosen.size());
  for (const auto& c : chosen) points.push_back((c.start + c.end) * 0.5);
  return points;
}

Result<void> check_silence_cut_points(const std::vector<double>& points, double duration) {
  if (points.empty()) return Error("silence split requires at least one cut point");
  double prev = 0;
  for (double p : points) {
    if (!std::isfinite(p) || !(p > prev) || !(p < duration)) {
      return Error("silence cut points must be finite, ordered, and inside the input duration");
    }
    if (p - prev < kMinimumSilencePart) return Error("silence cut points would produce a segment shorter than 0.5s");
    prev = p;
  }
  if (duration - prev < kMinimumSilencePart) {
    return Error("silence cut points would produce a segment shorter than 0.5s");
  }
  return {};
}

double silence_range_overlap(double min_silence) { return min_silence + 3.0; }

bool range_seek_keeps_sample_times(std::string_view time_base, std::string_view sample_rate) {
  const auto slash = time_base.find('/');
  if (slash == std::string_view::npos) return false;
  auto num = parse_float(time_base.substr(0, slash));
  auto den = parse_float(time_base.substr(slash + 1));
  auto rate = parse_float(sample_rate);
  if (!num || !den || !rate || !(*num > 0) || !(*den > 0) || !(*rate > 0)) return false;
  if (!std::isfinite(*num) || !std::isfinite(*den) || !std::isfinite(*rate)) return false;
  return *den >= *num * *rate;
}

std::vector<SilenceRange> silence_ranges(double duration, double min_silence, const SilenceRangeOptions& options) {
  if (!std::isfinite(duration) || !std::isfinite(min_silence) || duration < options.minimum_input) return {};
  // silencedetect prints six significant digits: from a million seconds on a
  // printed time can be off by more than the guard in the overlap covers.
  if (duration >= kLongestRangedInput) return {};
  const unsigned cores = options.count != 0 ? options.count : std::thread::hardware_concurrency();
  const double overlap = silence_range_overlap(min_silence);
  // A core shorter than a few overlaps would spend most of its run re-reading.
  const double shortest = std::max(options.minimum_range, 4 * overlap);
  const double fitting = std::floor(duration / shortest);
  const size_t count = static_cast<size_t>(std::min<double>({static_cast<double>(cores), fitting, 64.0}));
  if (count < 2) return {};
  std::vector<SilenceRange> ranges;
  ranges.reserve(count);
  for (size_t k = 0; k < count; ++k) {
    SilenceRange r;
    r.start = duration * static_cast<double>(k) / static_cast<double>(count);
    r.end = k + 1 == count ? duration : duration * static_cast<double>(k + 1) / static_cast<double>(count);
    r.read_start = k == 0 ? 0.0 : r.start - overlap;
    r.last = k + 1 == count;
    r.read_end = r.last ? duration : r.end + overlap;
    ranges.push_back(r);
  }
  return ranges;
}

std::vector<std::string> silence_range_args(const std::filesystem::path& input, double threshold_db,
                                            double min_silence, const SilenceRange& range) {
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-nostdin"};
  if (range.read_start > 0) {
    // -ss before -i seeks the demuxer and then drops the decoded samples before
    // the position (accurate seek). -copyts with -start_at_zero keeps every
    // timestamp where the whole-input run has it (relative to the input's first
    // timestamp) instead of restarting at zero.
    args.insert(args.end(), {"-copyts", "-start_at_zero", "-ss", fmt::format("{:.6f}", range.read_start)});
  }
  // The last range reads to the end of the input, wherever that really is.
  if (!range.last) args.insert(args.end(), {"-t", fmt::format("{:.6f}", range.read_end - range.read_start)});
  args.insert(args.end(), {"-i", ffmpeg_file_arg(input), "-map", "0:a:0", "-af",
                           silence_filter_text(threshold_db, min_silence), "-f", "null", "-"});
  return args;
}

Result<std::vector<ReportedSilence>> join_range_silences(const std::vector<SilenceRange>& ranges,
                                                         const std::vector<std::vector<ReportedSilence>>& reports,
                                                         double min_silence) {
  if (ranges.size() != reports.size()) return Error("silence ranges do not join");
  const double overlap = silence_range_overlap(min_silence);
  std::vector<ReportedSilence> joined;
  for (size_t k = 0; k < ranges.size(); ++k) {
    for (const auto& silence : reports[k]) {
      // A range answers for the silences starting in its core. Both ranges
      // around a boundary print the same text for a silence starting near it,
      // so exactly one of them takes it. Before its core a range may still be
      // settling; past its core it may see a silence only in part.
      if (k > 0 && silence.start < ranges[k].start) continue;
      if (!ranges[k].last && !(silence.start < ranges[k].end)) continue;
      ReportedSilence whole = silence;
      // Still silent where this range stopped reading: the silence runs on
      // through the overlap, so the next range reports it too, as the last
      // silence starting before the middle of that overlap (anything it
      // reports later starts after this silence has ended, past the overlap).
      for (size_t j = k; !whole.end && j + 1 < ranges.size(); ++j) {
        const double before = ranges[j].end + overlap / 2;
        const ReportedSilence* next = nullptr;
        for (const auto& s : reports[j + 1])
          if (s.start < before) next = &s;
        if (!next) return Error("silence ranges do not join");
        whole.end = next->end;
      }
      if (!joined.empty() && !joined.back().end) return Error("silence ranges do not join");
      if (!joined.empty() && !(joined.back().start < whole.start)) return Error("silence ranges do not join");
      joined.push_back(whole);
    }
  }
  return joined;
}

namespace {

Result<std::string> checked_metadata(std::string bytes) {
  if (auto problem = utf8_problem(bytes)) return Error("silence metadata is not UTF-8", Error(*problem));
  return bytes;
}

// What the run over one range ended with.
struct RangeOutcome {
  Result<std::string> metadata = Error("silence range did not run");
  bool stopped = false;  // ended by the shared stop flag
};

// Runs the ranges at once, one thread and one FFmpeg each. The first failure
// stops the other runs; cancelling the engine's task stops all of them.
// Returns the metadata text of each range, in range order.
Result<std::vector<std::string>> run_silence_ranges(const Engine& engine, const std::vector<SilenceRange>& ranges,
                                                    const std::vector<std::vector<std::string>>& arguments) {
  const auto& control = engine.control;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const bool reports_progress = control && control->progress && *control->progress;
  // The seconds each range has decoded so far; their sum is the position
  // reported to the task (the ranges' cores add up to the input).
  std::vector<std::atomic<double>> decoded(ranges.size());
  for (auto& d : decoded) d.store(0);
  std::mutex progress_mutex;
  double reported = -1;

  std::vector<RangeOutcome> outcomes(ranges.size());
  auto run_one = [&](size_t k) {
    std::vector<std::string> argv;
    if (reports_progress) argv = {"-progress", "pipe:1", "-nostats"};
    argv.insert(argv.end(), arguments[k].begin(), arguments[k].end());
    RunOptions options;
    options.name = "FFmpeg";
    options.cancelled = stop;
    options.collect_stderr = true;
    const double origin = ranges[k].read_start;
    const double span = ranges[k].last ? ranges[k].end - origin : ranges[k].read_end - origin;
    options.on_stdout_line = [&, k, origin, span](std::string_view line) -> Result<void> {
      constexpr std::string_view key = "out_time_us=";
      if (!reports_progress || !line.starts_with(key)) return ok();
      if (auto us = parse_float(trim_unicode_whitespace(line.substr(key.size()))); us.ok()) {
        // Output times keep the input's timeline (-copyts), so the range's
        // own share starts at its read position.
        decoded[k].store(std::clamp(*us / 1'000'000.0 - origin, 0.0, span));
      }
      return ok();
    };
    options.on_cycle = [&] {
      if (control && control->cancelled && control->cancelled->load()) stop->store(true);
      if (!reports_progress) return;
      std::lock_guard lock(progress_mutex);
      double total = 0;
      for (const auto& d : decoded) total += d.load();
      if (total > reported) {
        reported = total;
        (*control->progress)(total);
      }
    };
    auto end = run_process(engine.ffmpeg, std::move(argv), options);
    RangeOutcome& outcome = outcomes[k];
    if (!end) {
      outcome.metadata = std::move(end).error();
    } else if (auto* failed = std::get_if<LaunchFailed>(&*end)) {
      outcome.metadata = launch_error(engine.ffmpeg, std::move(failed->error));
    } else if (std::holds_alternative<RunCancelled>(*end)) {
      outcome.metadata = cancelled_error();
      outcome.stopped = true;
    } else if (auto& exited = std::get<RunExited>(*end); !exited.status.success()) {
      outcome.metadata = exit_error("ffmpeg", exited);
    } else {
      outcome.metadata = checked_metadata(std::move(exited.stdout_bytes));
    }
    if (!outcome.metadata) stop->store(true);
  };

  std::vector<std::thread> threads;
  threads.reserve(ranges.size());
  std::optional<Error> spawn_failure;
  try {
    for (size_t k = 1; k < ranges.size(); ++k) threads.emplace_back(run_one, k);
  } catch (const std::system_error& e) {
    stop->store(true);
    spawn_failure = Error("failed to start a silence detection thread", Error(e.what()));
  }
  if (!spawn_failure) run_one(0);
  for (auto& t : threads) t.join();
  if (spawn_failure) return std::move(*spawn_failure);
  if (reports_progress) {
    // The last call carries the last positions the runs printed.
    double total = 0;
    for (const auto& d : decoded) total += d.load();
    if (total > reported) (*control->progress)(total);
  }

  if (control && control->cancelled && control->cancelled->load()) return cancelled_error();
  // The failure that stopped the others, not the stops it caused.
  for (auto& outcome : outcomes)
    if (!outcome.metadata && !outcome.stopped) return std::move(outcome.metadata).error();
  std::vector<std::string> texts;
  texts.reserve(outcomes.size());
  for (auto& outcome : outcomes) {
    if (!outcome.metadata) return std::move(outcome.metadata).error();
    texts.push_back(std::move(*outcome.metadata));
  }
  return texts;
}

// The silences of the whole input read in ranges, or nullopt when the ranges'
// reports do not join (the caller then reads the input in one run).
Result<std::optional<std::vector<ReportedSilence>>> detect_in_ranges(const Engine& engine,
                                                                     const std::filesystem::path& input,
                                                                     double threshold_db, double min_silence,
                                                                     const std::vector<SilenceRange>& ranges) {
  std::vector<std::vector<std::string>> arguments;
  for (const auto& range : ranges) arguments.push_back(silence_range_args(input, threshold_db, min_silence, range));
  auto texts = run_silence_ranges(engine, ranges, arguments);
  if (!texts) return std::move(texts).error();
  std::vector<std::vector<ReportedSilence>> reports;
  for (const auto& text : *texts) {
    auto report = parse_reported_silences(text);
    if (!report) return std::move(report).error();
    reports.push_back(std::move(*report));
  }
  auto joined = join_range_silences(ranges, reports, min_silence);
  if (!joined) return std::optional<std::vector<ReportedSilence>>();
  return std::optional<std::vector<ReportedSilence>>(std::move(*joined));
}

}  // namespace

Result<SilenceAnalysis> detect_silence(const Engine& engine, const std::filesystem::path& input,
                                       double threshold_db, double min_silence) {
  return detect_silence(engine, input, threshold_db, min_silence, SilenceRangeOptions{});
}

Result<SilenceAnalysis> detect_silence(const Engine& engine, const std::filesystem::path& input,
                                       double threshold_db, double min_silence, const SilenceRangeOptions& options) {
  if (!std::isfinite(threshold_db) || !(threshold_db < 0)) {
    return Error("silence threshold must be a finite negative dB value");
  }
  if (!std::isfinite(min_silence) || !(min_silence > 0)) return Error("minimum silence must be greater than zero");

  auto info = probe(engine, input);
  if (!info) return std::move(info).error();
  if (std::none_of(info->streams.begin(), info->streams.end(), [](const StreamInfo& s) { return s.is_audio(); })) {
    return Error("input has no audio stream; use fixed-time or fixed-size split");
  }
  auto duration = info->duration();
  const auto& audio = *std::find_if(info->streams.begin(), info->streams.end(),
                                    [](const StreamInfo& s) { return s.is_audio(); });

  std::optional<std::vector<ReportedSilence>> silences;
  if (duration && range_seek_keeps_sample_times(audio.time_base.value_or(""), audio.sample_rate.value_or(""))) {
    const auto ranges = silence_ranges(*duration, min_silence, options);
    if (!ranges.empty()) {
      auto ranged = detect_in_ranges(engine, input, threshold_db, min_silence, ranges);
      if (!ranged) return std::move(ranged).error();
      silences = std::move(*ranged);
    }
  }
  if (!silences) {
    auto run = run_ffmpeg(engine, silence_detect_args(input, threshold_db, min_silence));
    if (!run) return std::move(run).error();
    auto text = checked_metadata(std::move(run->stdout_bytes));
    if (!text) return std::move(text).error();
    if (!duration) return std::move(duration).error();
    auto parsed = parse_reported_silences(*text);
    if (!parsed) return std::move(parsed).error();
    silences = std::move(*parsed);
  }

  SilenceAnalysis analysis;
  analysis.intervals = close_silences(*silences, *duration);
  analysis.cut_points = choose_cut_points(analysis.intervals, *duration);
  return analysis;
}

Result<StagedOutputs> split_at_points(const Engine& engine, const std::filesystem::path& input,
                                      const std::filesystem::path& output, const std::vector<double>& cut_points,
                                      ProcessingMode mode) {
  return split_at_listed_points(engine, input, output, cut_points, mode, ListedSplit{});
}

Result<StagedOutputs> split_at_listed_points(const Engine& engine, const std::filesystem::path& input,
                                             const std::filesystem::path& output,
                                             const std::vector<double>& cut_points, ProcessingMode mode,
                                             const ListedSplit& listed) {
  if (cut_points.empty()) return Error("silence split requires at least one cut point");
  auto info = probe(engine, input);
  if (!info) return std::move(info).error();
  auto duration = info->duration();
  if (!duration) return std::move(duration).error();
  // A cut that would leave a tail shorter than kShortestTail is dropped, so
  // the tail stays with the part before it.
  std::vector<double> points = cut_points;
  while (!points.empty() && std::isfinite(points.back()) && points.back() < *duration &&
         *duration - points.back() < kShortestTail) {
    points.pop_back();
  }
  if (points.empty()) return Error("silence split requires at least one cut point");
  TOVALIN_TRY(check_silence_cut_points(points, *duration));
  TOVALIN_TRY(check_not_truncated(engine, input, *info));

  if (mode == ProcessingMode::Fast && !listed.fast_video) {
    auto kind = info->media_kind();
    if (!kind) return std::move(kind).error();
    if (*kind == MediaKind::Video) {
      return Error(
          ErrorCode::InvalidOptions,
          "video stream copy cannot guarantee cuts inside silence; use compatible "
          "mode");
    }
  }

  if (mode == ProcessingMode::Exact) return split_exact(engine, input, output, points, "split-silence");

  OperationReport report;
  StagedOperation operation;
  operation.task = listed.task;
  operation.output = output;
  operation.stage = [&](const std::filesystem::path& staging) -> Result<std::optional<std::uint64_t>> {
    auto segmented = run_segment(engine, input, *info, staging, SegmentPlan{points, 0.0, mode, false});
    if (!segmented) return std::move(segmented).error();
    report = std::move(*segmented);
    if (listed.rename) TOVALIN_TRY(listed.rename(staging, points.size() + 1));
    return std::optional<std::uint64_t>();
  };
  operation.validate = [&](const std::filesystem::path&, const std::vector<std::filesystem::path>& files) {
    return validate_split(engine, *info, files, std::nullopt, CutPoints{points});
  };
  auto outputs = run_staged(engine, operation);
  if (outputs) outputs->dropped = std::move(report.dropped);
  return outputs;
}

}  // namespace tovalin::engine
