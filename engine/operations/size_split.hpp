#pragma once
// Split by byte size: estimate a segment duration from a bit-rate model, cut
// with the fixed-duration segmenter, and shrink the duration while the
// largest part is still too big (four attempts at most).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "engine/probe/discovery.hpp"
#include "engine/base/error.hpp"
#include "engine/operations/segment.hpp"

namespace tovalin::engine {

inline constexpr std::uint64_t kSmallestByteLimit = 65536;
inline constexpr unsigned kSizeSplitAttempts = 4;

// max(ceil(limit x 0.07), 512 KiB): room kept free for container overhead and
// bit-rate swings in the first estimate.
std::uint64_t size_margin(std::uint64_t limit);

// The limit checks that need only the limit and the input's size; returns the margin.
Result<std::uint64_t> check_byte_limit(std::uint64_t limit, std::uint64_t input_size);

// What one part may hold: bytes in fast mode, bits in compatible mode.
double size_budget(std::uint64_t limit, std::uint64_t margin, bool compatible);

// budget / rate in seconds, refused below 0.1 s.
Result<double> first_segment_estimate(double budget, double rate);

// One attempt: cut with the given segment duration into an emptied staging
// folder and report the byte length of every part.
using SizeAttempt = std::function<Result<std::vector<std::uint64_t>>(double segment_seconds)>;

// The retry loop. Returns the number of the attempt whose largest part fits.
Result<unsigned> run_size_attempts(std::uint64_t limit, double initial_seconds, const SizeAttempt& attempt);

// Removes every regular file (links to one included) from the staging folder,
// so an attempt never inherits parts of an earlier one.
Result<void> clear_staged_files(const std::filesystem::path& staging);

// Splits `input` into parts of at most `byte_limit` bytes, published as the
// new folder `output` only when every part fits and has been validated.
Result<StagedOutputs> split_size(const Engine& engine, const std::filesystem::path& input, const std::filesystem::path& output,
                                 std::uint64_t byte_limit, ProcessingMode mode);

// The segmenter plan of one attempt whose parts last `seconds` at most, for
// an input of `duration` seconds (constant bit rate asked for).
using SizeCuts = std::function<SegmentPlan(double duration, double seconds)>;

// The same split, each attempt cut as `cuts` plans it.
Result<StagedOutputs> split_size(const Engine& engine, const std::filesystem::path& input, const std::filesystem::path& output,
                                 std::uint64_t byte_limit, ProcessingMode mode, const SizeCuts& cuts);

}  // namespace tovalin::engine
