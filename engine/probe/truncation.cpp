#include "engine/probe/truncation.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>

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

namespace {

// The verdicts already made, per file version: planning checks a file, and
// the task it plans would otherwise check the same bytes again when it
// starts. A file whose length or modification time changed is checked anew.
struct Verdict {
  std::string key;
  std::optional<Error> failure;  // none: the content reaches the stated end
};

class Verdicts {
 public:
  std::optional<std::optional<Error>> find(const std::string& key) {
    std::lock_guard lock(mu_);
    for (const auto& v : verdicts_) {
      if (v.key == key) return v.failure;
    }
    return std::nullopt;
  }
  void keep(std::string key, std::optional<Error> failure) {
    std::lock_guard lock(mu_);
    std::erase_if(verdicts_, [&](const Verdict& v) { return v.key == key; });
    verdicts_.push_back(Verdict{std::move(key), std::move(failure)});
    while (verdicts_.size() > kKept) verdicts_.pop_front();
  }

 private:
  static constexpr std::size_t kKept = 64;
  std::mutex mu_;
  std::deque<Verdict> verdicts_;
};

Verdicts& verdicts() {
  static Verdicts* kept = new Verdicts();  // lives with the process
  return *kept;
}

// The file's version (path, length, modification time) and the end its
// header states; none when the file cannot be looked at.
std::optional<std::string> version_key(const fs::path& absolute, double claimed_start, double claimed_length) {
  struct stat st {};
  if (::stat(absolute.c_str(), &st) != 0) return std::nullopt;
  return fmt::format("{}\n{}:{}.{}\n{}:{}", absolute.native(), static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec),
                     claimed_start, claimed_length);
}

}  // namespace

Result<void> check_not_truncated(const Engine& engine, const fs::path& input, const ProbeOutput& probe) {
  auto duration = probe.duration();
  if (!duration) return std::move(duration).error();
  const double length = *duration;
  const double tolerance = std::max(length * 0.015, 1.0);
  if (!std::isfinite(length) || length <= 2 * tolerance) return ok();
  const double start = probe.start_seconds();
  const double claimed_end = start + length;
  // The content must reach `reach`: the packets of a second on either side
  // of it answer that, read from the key frame at or before `from` up to the
  // first packet at `to` (a few seconds of the file, whatever its length).
  const double reach = claimed_end - tolerance;
  const double from = reach - 1.0;
  const double to = reach + 1.0;

  std::error_code ec;
  fs::path absolute = fs::absolute(input, ec);
  if (ec) absolute = input;
  const auto key = version_key(absolute, start, length);
  if (key) {
    if (auto known = verdicts().find(*key)) {
      if (*known) return **known;
      return ok();
    }
  }
  RunOptions options;
  options.name = "ffprobe";
  if (engine.control) options.cancelled = engine.control->cancelled;
  auto run = run_process(engine.ffprobe,
                         {"-v", "error", "-read_intervals", fmt::format("{:.6f}%{:.6f}", from, to), "-show_entries",
                          "packet=pts_time,duration_time", "-of", "csv=p=0", absolute.native()},
                         options);
  if (!run) return std::move(run).error();
  if (auto* failed = std::get_if<LaunchFailed>(&*run)) return launch_error(engine.ffprobe, std::move(failed->error));
  if (std::holds_alternative<RunCancelled>(*run)) return cancelled_error();
  const auto& exited = std::get<RunExited>(*run);
  // ffprobe could not seek or read there: nothing is proven either way.
  const auto end = exited.status.success() ? packets_end(exited.stdout_bytes) : std::optional<double>();
  std::optional<Error> failure;
  if (exited.status.success() && !(end && *end >= reach)) {
    const std::string found = end ? fmt::format("ends at {:.3f}s", std::max(*end - start, 0.0))
                                  : fmt::format("ends before {:.3f}s", std::max(from - start, 0.0));
    failure = Error(ErrorCode::InputTruncated,
                    fmt::format("input file looks truncated: its header states {:.3f}s but its content {}", length,
                                found));
  }
  if (key) verdicts().keep(*key, failure);
  if (failure) return *failure;
  return ok();
}

}  // namespace tovalin::engine
