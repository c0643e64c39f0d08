/*
 * Decides whether a byte limit is usable for splitting an input and derives its safety margin and
 * budget. It also estimates the first segment's length from a rate and drives the repeated split
 * attempts, shrinking the segment length until the largest segment fits. The usual order is
 * check_byte_limit, size_budget, first_segment_estimate, then run_size_attempts.
 */
#include "engine/size_split.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovalin::engine {

namespace {
constexpr std::uint64_t kMarginFloor = 524288;
constexpr std::uint64_t kMarginHeadroom = 32768;
constexpr double kShortestSegment = 0.1;
}  // namespace

// The margin is 7% of the limit rounded up, but never below 512 KiB. Example: a 10,000,000 limit
// gives 700,000, while 1,000,000 gives 70,000, which is raised to 524,288.
std::uint64_t size_margin(std::uint64_t limit) {
  const double scaled = std::ceil(static_cast<double>(limit) * 0.07);
  return std::max(static_cast<std::uint64_t>(scaled), kMarginFloor);
}

Result<std::uint64_t> check_byte_limit(std::uint64_t limit, std::uint64_t input_size) {
  if (limit < kSmallestByteLimit) return Error("byte limit is too small to produce a useful media segment");
  if (limit >= input_size) return Error("input is already within the requested byte limit");
  const std::uint64_t margin = size_margin(limit);
  // Example: a limit of 550,000 has a margin of 524,288, and adding the 32,768 headroom gives
  // 557,056, so it is rejected.
  if (limit <= margin + kMarginHeadroom) return Error("byte limit leaves no room after the required safety margin");
  return margin;
}

double size_budget(std::uint64_t limit, std::uint64_t margin, bool compatible) {
  // check_byte_limit guarantees limit > margin, so this subtraction does not wrap.
  const double bytes = static_cast<double>(limit - margin);
  // The compatible budget is in bits to match stream bit rates. Otherwise it stays in bytes to
  // match a bytes-per-second rate.
  return compatible ? bytes * 8.0 : bytes;
}

Result<double> first_segment_estimate(double budget, double rate) {
  const double first = budget / rate;
  // A rate that is zero, negative or not a number gives no usable estimate either.
  if (!(first >= kShortestSegment) || std::isinf(first)) {
    return Error("byte limit is too small for the selected processing mode");
  }
  return first;
}

Result<unsigned> run_size_attempts(std::uint64_t limit, double initial_seconds, const SizeAttempt& attempt) {
  // Aiming at 92% of the limit leaves slack, so the next attempt is likely to land under it.
  const double target = 0.92 * static_cast<double>(limit);
  double seconds = initial_seconds;
  std::uint64_t previous_largest = std::numeric_limits<std::uint64_t>::max();
  for (unsigned number = 1; number <= kSizeSplitAttempts; ++number) {
    auto lengths = attempt(seconds);
    if (!lengths) return std::move(lengths).error();
    if (lengths->empty()) return Error("size split produced no files");
    const std::uint64_t largest = *std::max_element(lengths->begin(), lengths->end());
    // The result is the 1-based number of the attempt that fitted.
    if (largest <= limit) return number;
    // From the second attempt on, a largest segment that did not shrink stops the retries.
    if (number >= 2 && largest >= previous_largest) {
      return Error(fmt::format(
          "FAST_SPLIT_GOP_TOO_LARGE: retries did not reduce the largest segment below {} bytes", limit));
    }
    // Example: 60 s segments with limit 10,000,000 and largest 12,000,000 give 60 × 9,200,000 /
    // 12,000,000 = 46 s.
    seconds *= target / static_cast<double>(largest);
    if (seconds < kShortestSegment) return Error("byte limit cannot be satisfied with a playable segment");
    // The last attempt that still overshoots returns here, so the return after the loop is reached
    // only when kSizeSplitAttempts is zero.
    if (number == kSizeSplitAttempts) return Error("OUTPUT_SIZE_EXCEEDED: size split did not converge after 4 attempts");
    previous_largest = largest;
  }
  return Error("OUTPUT_SIZE_EXCEEDED: size split did not converge after 4 attempts");
}

}  // namespace tovalin::engine
