/*
 * Splits a media input into parts no larger than a byte limit. check_byte_limit and size_margin
 * vet the limit and reserve a margin, and size_budget and first_segment_estimate turn what is left
 * into a first segment duration using a rate model: whole-file bytes per second in fast mode,
 * stream bit rates in compatible mode. run_size_attempts then cuts again and again into one
 * staging folder, shrinking the duration in proportion to the overshoot until the largest part
 * fits. Each attempt empties the folder and restarts the pipelined checks, and run_staged
 * publishes after validating the last attempt's files.
 */
#include "engine/operations/size_split.hpp"

#include "engine/operations/exact.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include "engine/probe/model.hpp"
#include "engine/probe/truncation.hpp"
#include "engine/output/transaction.hpp"
#include "engine/output/validator.hpp"

namespace tovalin::engine {

namespace {
// The margin never drops below 512 KiB, however small the limit.
constexpr std::uint64_t kMarginFloor = 524288;
// The limit must exceed the margin by more than this, so some budget always remains.
constexpr std::uint64_t kMarginHeadroom = 32768;
constexpr double kShortestSegment = 0.1;
}  // namespace

std::uint64_t size_margin(std::uint64_t limit) {
  // For example, a 100,000,000-byte limit gives ceil(7,000,000) = 7,000,000, and a 1,000,000-byte
  // limit gives 70,000, which is raised to the 524,288 floor.
  const double scaled = std::ceil(static_cast<double>(limit) * 0.07);
  return std::max(static_cast<std::uint64_t>(scaled), kMarginFloor);
}

Result<std::uint64_t> check_byte_limit(std::uint64_t limit, std::uint64_t input_size) {
  if (limit < kSmallestByteLimit) return Error(ErrorCode::InvalidOptions, "byte limit is too small to produce a useful media segment");
  // An input already within the limit is refused rather than copied as one part.
  if (limit >= input_size) return Error(ErrorCode::InvalidOptions, "input is already within the requested byte limit");
  const std::uint64_t margin = size_margin(limit);
  // Because the margin is at least 524,288, any limit up to 557,056 bytes is refused here.
  if (limit <= margin + kMarginHeadroom) return Error(ErrorCode::InvalidOptions, "byte limit leaves no room after the required safety margin");
  return margin;
}

double size_budget(std::uint64_t limit, std::uint64_t margin, bool compatible) {
  // Callers pass a margin from check_byte_limit, which makes limit - margin positive. In
  // compatible mode the budget is in bits, to match a rate in bits per second.
  const double bytes = static_cast<double>(limit - margin);
  return compatible ? bytes * 8.0 : bytes;
}

Result<double> first_segment_estimate(double budget, double rate) {
  // For example, a budget of 9,300,000 bytes at 500,000 bytes/s gives 18.6 s.
  const double first = budget / rate;
  // A rate that is zero, negative or not a number gives no usable estimate either.
  if (!(first >= kShortestSegment) || std::isinf(first)) {
    return Error(ErrorCode::InvalidOptions, "byte limit is too small for the selected processing mode");
  }
  return first;
}

Result<unsigned> run_size_attempts(std::uint64_t limit, double initial_seconds, const SizeAttempt& attempt) {
  // Rescaling aims at 92% of the limit rather than the limit itself, leaving slack for the next
  // attempt's bit-rate swings.
  const double target = 0.92 * static_cast<double>(limit);
  double seconds = initial_seconds;
  std::uint64_t previous_largest = std::numeric_limits<std::uint64_t>::max();
  for (unsigned number = 1; number <= kSizeSplitAttempts; ++number) {
    auto lengths = attempt(seconds);
    if (!lengths) return std::move(lengths).error();
    if (lengths->empty()) return Error("size split produced no files");
    const std::uint64_t largest = *std::max_element(lengths->begin(), lengths->end());
    // Attempt numbers count from 1.
    if (largest <= limit) return number;
    // From the second attempt on, stop if the largest part did not shrink, because further
    // proportional cuts are not converging.
    if (number >= 2 && largest >= previous_largest) {
      return Error(ErrorCode::OutputSizeExceeded,
                   fmt::format("retries did not reduce the largest segment below {} bytes", limit));
    }
    // For example, at 10 s, a 10,000,000-byte limit and a largest part of 12,000,000 bytes, the
    // next attempt uses 10 × 9,200,000 / 12,000,000 ≈ 7.67 s.
    seconds *= target / static_cast<double>(largest);
    if (seconds < kShortestSegment) {
      return Error(ErrorCode::OutputSizeExceeded, "byte limit cannot be satisfied with a playable segment");
    }
    // After the last attempt, no further cut would run, so the loop stops here.
    if (number == kSizeSplitAttempts) {
      return Error(ErrorCode::OutputSizeExceeded, "size split did not converge after 4 attempts");
    }
    previous_largest = largest;
  }
  return Error(ErrorCode::OutputSizeExceeded, "size split did not converge after 4 attempts");
}

Result<void> clear_staged_files(const std::filesystem::path& staging) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(staging, ec);
  if (ec) return Error::from_error_code(ec);
  std::vector<fs::path> doomed;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Error::from_error_code(ec);
    std::error_code kind_ec;
    // is_regular_file follows links. An entry whose kind cannot be read is left in place, and its
    // error is ignored.
    if (fs::is_regular_file(it->path(), kind_ec)) doomed.push_back(it->path());
  }
  if (ec) return Error::from_error_code(ec);
  // Paths are gathered first and removed afterwards, so removal never disturbs the directory
  // iteration. Subfolders are kept.
  for (const auto& p : doomed) {
    if (!fs::remove(p, ec) && ec) return Error::from_error_code(ec);
  }
  return {};
}

Result<StagedOutputs> split_size(const Engine& engine, const std::filesystem::path& input,
                                 const std::filesystem::path& output, std::uint64_t byte_limit, ProcessingMode mode) {
  return split_size(engine, input, output, byte_limit, mode, [mode](double duration, double seconds) {
    // The default plan cuts fixed-duration segments for the chosen mode.
    return fixed_duration_plan(duration, seconds, mode, true);
  });
}

Result<StagedOutputs> split_size(const Engine& engine, const std::filesystem::path& input,
                                 const std::filesystem::path& output, std::uint64_t byte_limit, ProcessingMode mode,
                                 const SizeCuts& cuts) {
  auto info = probe(engine, input);
  if (!info) return std::move(info).error();
  auto duration = info->duration();
  if (!duration) return std::move(duration).error();
  auto input_size = info->size();
  if (!input_size) return std::move(input_size).error();

  auto margin = check_byte_limit(byte_limit, *input_size);
  if (!margin) return std::move(margin).error();
  // Exact mode gets the same limit checks but skips the truncation check and the rate model.
  if (mode == ProcessingMode::Exact) return split_size_exact(engine, input, output, byte_limit);
  TOVALIN_TRY(check_not_truncated(engine, input, *info));

  const bool compatible = mode == ProcessingMode::Compatible;
  const double budget = size_budget(byte_limit, *margin, compatible);
  double rate = 0;
  if (!compatible) {
    // Fast-mode example: 300,000,000 bytes over 600 s gives 500,000 bytes/s.
    rate = static_cast<double>(*input_size) / *duration;
  } else {
    auto kind = info->media_kind();
    if (!kind) return std::move(kind).error();
    // Compatible rate: the audio bit rate, plus the video bit rate when the input is video.
    rate = static_cast<double>(audio_bitrate(info->streams));
    if (*kind == MediaKind::Video) {
      auto video = video_bitrate(info->streams);
      if (!video) return std::move(video).error();
      rate += static_cast<double>(*video);
    }
  }
  auto first = first_segment_estimate(budget, rate);
  if (!first) return std::move(first).error();

  // The input is larger than the limit, so a single part can never fit. Capping at half the
  // duration makes the first cut give at least two parts.
  const double first_seconds = std::min(*first, *duration * 0.5);
  OperationReport report;
  // Each part of an attempt is checked as soon as it is final; an attempt
  // whose largest part does not fit drops its checks with its files.
  PipelinedValidation checks(engine_io(engine), *info, byte_limit, validation_workers());
  StagedOperation operation;
  operation.task = "split-size";
  operation.output = output;
  operation.stage = [&](const std::filesystem::path& staging) -> Result<std::optional<std::uint64_t>> {
    auto attempt = [&](double seconds) -> Result<std::vector<std::uint64_t>> {
      // Checks are reset before the files they read are deleted.
      checks.reset();
      TOVALIN_TRY(clear_staged_files(staging));
      auto segmented = run_segment(engine, input, *info, staging, cuts(*duration, seconds),
                                   [&checks](const std::filesystem::path& part) { checks.add(part); });
      if (!segmented) return std::move(segmented).error();
      // Only a completed run replaces the report, so its dropped streams are those of the latest
      // cut.
      report = std::move(*segmented);
      auto collected = collect_media_files(staging);
      if (!collected) return std::move(collected).error();
      std::vector<std::uint64_t> lengths;
      lengths.reserve(collected->size());
      for (const auto& f : *collected) {
        std::error_code ec;
        // These sizes are the lengths that run_size_attempts compares with the limit.
        const auto length = std::filesystem::file_size(f, ec);
        if (ec) return Error::from_error_code(ec);
        lengths.push_back(length);
      }
      return lengths;
    };
    auto attempts = run_size_attempts(byte_limit, first_seconds, attempt);
    if (!attempts) {
      // No check may still read the parts when the staging folder goes.
      checks.reset();
      return std::move(attempts).error();
    }
    // The winning attempt number is the stage's result.
    return std::optional<std::uint64_t>(*attempts);
  };
  operation.validate = [&](const std::filesystem::path&, const std::vector<std::filesystem::path>& files) {
    // This finishes the checks queued during the last attempt, against the final file list.
    return checks.finish(files, Unconstrained{});
  };
  auto outputs = run_staged(engine, operation);
  // Dropped streams are attached only to a successful result.
  if (outputs) outputs->dropped = std::move(report.dropped);
  return outputs;
}

}  // namespace tovalin::engine
