#include "engine/operations/silence.hpp"

#include "engine/probe/truncation.hpp"

#include <fmt/format.h>

#include <algorithm>

#include <array>
#include <charconv>
#include <cmath>
#include <optional>

#include "engine/probe/model.hpp"
#include "engine/process/runner.hpp"
#include "engine/text.hpp"
#include "engine/unicode.hpp"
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

Result<std::vector<SilenceInterval>> parse_silence_metadata(std::string_view text, double duration) {
  std::vector<double> open;
  std::vector<SilenceInterval> intervals;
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
      intervals.push_back({start, *end, *end - start});
    }
  }
  for (double start : open) intervals.push_back({start, duration, duration - start});
  return intervals;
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

Result<SilenceAnalysis> detect_silence(const Engine& engine, const std::filesystem::path& input,
                                       double threshold_db, double min_silence) {
  if (!std::isfinite(threshold_db) || !(threshold_db < 0)) {
    return Error("silence threshold must be a finite negative dB value");
  }
  if (!std::isfinite(min_silence) || !(min_silence > 0)) return Error("minimum silence must be greater than zero");

  auto info = probe(engine, input);
  if (!info) return std::move(info).error();
  if (std::none_of(info->streams.begin(), info->streams.end(), [](const StreamInfo& s) { return s.is_audio(); })) {
    return Error("input has no audio stream; use fixed-time or fixed-size split");
  }

  auto run = run_ffmpeg(engine, silence_detect_args(input, threshold_db, min_silence));
  if (!run) return std::move(run).error();
  if (auto problem = utf8_problem(run->stdout_bytes)) {
    return Error("silence metadata is not UTF-8", Error(*problem));
  }

  auto duration = info->duration();
  if (!duration) return std::move(duration).error();

  auto intervals = parse_silence_metadata(run->stdout_bytes, *duration);
  if (!intervals) return std::move(intervals).error();
  SilenceAnalysis analysis;
  analysis.cut_points = choose_cut_points(*intervals, *duration);
  analysis.intervals = std::move(*intervals);
  return analysis;
}

Result<StagedOutputs> split_at_points(const Engine& engine, const std::filesystem::path& input,
                                      const std::filesystem::path& output, const std::vector<double>& cut_points,
                                      ProcessingMode mode) {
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

  if (mode == ProcessingMode::Fast) {
    auto kind = info->media_kind();
    if (!kind) return std::move(kind).error();
    if (*kind == MediaKind::Video) {
      return Error(
          ErrorCode::InvalidOptions,
          "video stream copy cannot guarantee cuts inside silence; use compatible "
          "mode");
    }
  }

  OperationReport report;
  StagedOperation operation;
  operation.task = "split-silence";
  operation.output = output;
  operation.stage = [&](const std::filesystem::path& staging) -> Result<std::optional<std::uint64_t>> {
    auto segmented = run_segment(engine, input, *info, staging, SegmentPlan{points, 0.0, mode, false});
    if (!segmented) return std::move(segmented).error();
    report = std::move(*segmented);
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
