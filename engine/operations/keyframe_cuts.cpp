#include "engine/operations/keyframe_cuts.hpp"

#include <algorithm>
#include <cmath>

#include "engine/base/text.hpp"
#include "engine/process/runner.hpp"

namespace tovalin::engine {
namespace fs = std::filesystem;

namespace {

// How far before a key frame the segmenter is asked to cut: less than any
// frame interval, more than the listing's rounding.
constexpr double kCutLead = 0.001;

std::optional<double> seconds_field(std::string_view text) {
  auto v = parse_float(text);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return *v;
}

}  // namespace

void CleanKeyframeListing::line(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  std::vector<std::string_view> fields;
  for (std::size_t pos = 0;;) {
    const auto comma = text.find(',', pos);
    fields.push_back(text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  if (fields.size() < 5) return;
  auto parsed = parse_u64(fields[0]);
  if (!parsed) return;
  const auto index = static_cast<std::int64_t>(*parsed);
  const auto pts = seconds_field(fields[1]);
  const auto dts = seconds_field(fields[2]);
  const std::string_view flags = fields[4];
  auto clock = std::find_if(clocks_.begin(), clocks_.end(), [index](const Clock& c) { return c.index == index; });
  if (clock == clocks_.end()) clock = clocks_.insert(clocks_.end(), Clock{index});
  if (!clock->dated) {
    if (dts) {
      // FFmpeg fills in the decoding times a container leaves out (Matroska
      // with B-frames) one packet duration apart, back from the first one stated.
      clock->dated = true;
      const double first = *dts - start_ - static_cast<double>(clock->undated) * clock->step;
      earliest_dts_ = std::min(earliest_dts_, first);
    } else {
      ++clock->undated;
      if (auto step = seconds_field(fields[3]); step && *step > 0) clock->step = *step;
    }
  }
  if (index != video_ || !pts) return;
  const double time = *pts - start_;
  const bool key = flags.find('K') != std::string_view::npos;
  // Packets an edit list hides come before the shown start; none starts a part.
  if (flags.find('D') != std::string_view::npos) return;
  if (key) {
    keys_.push_back({time, true});
  } else if (!keys_.empty() && time < keys_.back().time) {
    // A picture decoded after the key frame but shown before it: a leading
    // picture, which needs what precedes the key frame.
    keys_.back().clean = false;
  }
}

CleanKeyframes CleanKeyframeListing::finish() const {
  CleanKeyframes out;
  for (const auto& k : keys_) {
    if (k.clean) out.times.push_back(k.time);
  }
  std::sort(out.times.begin(), out.times.end());
  out.times.erase(std::unique(out.times.begin(), out.times.end()), out.times.end());
  out.shift = -earliest_dts_;
  return out;
}

std::vector<std::string> clean_keyframe_args(const fs::path& input) {
  return {"-v", "error", "-show_entries", "packet=stream_index,pts_time,dts_time,duration_time,flags", "-of", "csv=p=0",
          ffmpeg_file_arg(input)};
}

Result<CleanKeyframes> read_clean_keyframes(const Engine& engine, const fs::path& input, const ProbeOutput& probe) {
  const StreamInfo* video = probe.video();
  if (!video) return Error(ErrorCode::InputInvalid, "input has no video stream");
  CleanKeyframeListing listing(probe.stream_index(*video), probe.start_seconds());
  RunOptions options;
  options.name = "ffprobe";
  options.collect_stdout = false;
  options.on_stdout_line = [&listing](std::string_view l) -> Result<void> {
    listing.line(l);
    return ok();
  };
  if (engine.control) options.cancelled = engine.control->cancelled;
  auto run = run_process(engine.ffprobe, clean_keyframe_args(input), options);
  if (!run) return std::move(run).error().context("cannot list the key frames");
  if (auto* failed = std::get_if<LaunchFailed>(&*run)) return launch_error(engine.ffprobe, std::move(failed->error));
  if (std::holds_alternative<RunCancelled>(*run)) return cancelled_error();
  const auto& exited = std::get<RunExited>(*run);
  if (!exited.status.success()) return exit_error("ffprobe", exited).context("cannot list the key frames");
  return listing.finish();
}

std::vector<double> clean_cut_times(const std::vector<double>& requested, const CleanKeyframes& keys) {
  std::vector<double> cuts;
  std::size_t next = 0;
  for (const double r : requested) {
    // A key frame at the start (or hidden before it) starts the first part.
    while (next < keys.times.size() && (keys.times[next] + keys.shift < r || keys.times[next] <= 0)) ++next;
    if (next >= keys.times.size()) break;
    cuts.push_back(std::max(keys.times[next] + keys.shift - kCutLead, 0.0));
    ++next;
  }
  return cuts;
}

}  // namespace tovalin::engine
