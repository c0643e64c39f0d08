#include "engine/probe/truncation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "engine/process/runner.hpp"
#include "engine/base/text.hpp"

namespace tovalin::engine {
namespace fs = std::filesystem;

std::optional<double> packets_end(std::string_view csv) {
  std::optional<double> end;
  while (!csv.empty()) {
    const auto newline = csv.find('\n');
    std::string_view line = csv.substr(0, newline);
    csv = newline == std::string_view::npos ? std::string_view() : csv.substr(newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto comma = line.find(',');
    auto pts = parse_float(line.substr(0, comma));
    if (!pts || !std::isfinite(*pts)) continue;
    double packet_end = *pts;
    if (comma != std::string_view::npos) {
      std::string_view rest = line.substr(comma + 1);
      rest = rest.substr(0, rest.find(','));
      if (auto duration = parse_float(rest); duration && std::isfinite(*duration) && *duration > 0) {
        packet_end += *duration;
      }
    }
    end = end ? std::max(*end, packet_end) : packet_end;
  }
  return end;
}

Result<void> check_not_truncated(const Engine& engine, const fs::path& input, const ProbeOutput& probe) {
  auto duration = probe.duration();
  if (!duration) return std::move(duration).error();
  const double length = *duration;
  const double tolerance = std::max(length * 0.015, 1.0);
  if (!std::isfinite(length) || length <= 2 * tolerance) return ok();
  const double start = probe.start_seconds();
  const double claimed_end = start + length;
  const double window = std::max(std::min(length * 0.1, 10.0), 2 * tolerance);
  const double from = claimed_end - window;

  std::error_code ec;
  fs::path absolute = fs::absolute(input, ec);
  if (ec) absolute = input;
  RunOptions options;
  options.name = "ffprobe";
  if (engine.control) options.cancelled = engine.control->cancelled;
  auto run = run_process(engine.ffprobe,
                         {"-v", "error", "-read_intervals", fmt::format("{:.6f}%", from), "-show_entries",
                          "packet=pts_time,duration_time", "-of", "csv=p=0", absolute.native()},
                         options);
  if (!run) return std::move(run).error();
  if (auto* failed = std::get_if<LaunchFailed>(&*run)) return launch_error(engine.ffprobe, std::move(failed->error));
  if (std::holds_alternative<RunCancelled>(*run)) return cancelled_error();
  const auto& exited = std::get<RunExited>(*run);
  // ffprobe could not seek or read there: nothing is proven either way.
  if (!exited.status.success()) return ok();

  const auto end = packets_end(exited.stdout_bytes);
  if (end && *end >= claimed_end - tolerance) return ok();
  const std::string found = end ? fmt::format("ends at {:.3f}s", std::max(*end - start, 0.0))
                                : fmt::format("ends before {:.3f}s", std::max(from - start, 0.0));
  return Error(ErrorCode::InputTruncated,
               fmt::format("input file looks truncated: its header states {:.3f}s but its content {}", length, found));
}

}  // namespace tovalin::engine
