#include "engine/output/validator.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "engine/process/runner.hpp"
#include "engine/text.hpp"

namespace tovalin::engine {
namespace fs = std::filesystem;

namespace {

// Three decimals for durations, times and tolerances in messages.
std::string secs3(double v) { return fmt::format("{:.3f}", v); }

const StreamInfo* first_video(const std::vector<StreamInfo>& streams) {
  for (const auto& s : streams) {
    if (s.is_video() && !s.is_attached_picture()) return &s;
  }
  return nullptr;
}

const StreamInfo* first_audio(const std::vector<StreamInfo>& streams) {
  for (const auto& s : streams) {
    if (s.is_audio()) return &s;
  }
  return nullptr;
}

// A stream's duration text as a number; none when absent or not a number.
std::optional<double> stream_seconds(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto v = parse_float(*text);
  if (!v || std::isnan(*v)) return std::nullopt;
  return *v;
}

// A stream's frame count; none when absent or not an unsigned integer.
std::optional<std::uint64_t> frame_count(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto v = parse_u64(*text);
  if (!v) return std::nullopt;
  return *v;
}

}  // namespace

Result<std::vector<fs::path>> collect_media_files(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return Error::from_error_code(ec).context("cannot read output directory: " + display(dir));
  std::vector<fs::path> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code fec;
    const fs::path& p = it->path();
    if (!fs::is_regular_file(p, fec)) continue;  // follows links; unreadable entries are skipped
    if (p.filename() == "concat.ffconcat") continue;
    files.push_back(p);
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) return Error(ErrorCode::ValidationFailed, "FFmpeg produced no output files");
  return files;
}

// An output that ffprobe or a decode check cannot read failed validation,
// unless the run was cancelled or FFmpeg itself is unavailable.
static Error output_check_failed(Error e) {
  if (e.code() == ErrorCode::Cancelled || e.code() == ErrorCode::EngineUnavailable) return e;
  return std::move(e).with_code(ErrorCode::ValidationFailed);
}

std::vector<std::string> decode_window_args(const fs::path& path, double start) {
  return {"-hide_banner", "-loglevel", "error", "-xerror", "-nostdin", "-ss", fmt::format("{:.6f}", start),
          "-i", ffmpeg_file_arg(path), "-t", "0.5", "-map", "0:v:0?", "-map", "0:a:0?", "-f", "null", "-"};
}

Result<void> decode_window(const Engine& engine, const fs::path& path, double start) {
  auto run = run_ffmpeg(engine, decode_window_args(path, start));
  if (!run) return std::move(run).error();
  return ok();
}

std::vector<fs::path> decode_sample(const std::vector<fs::path>& paths) {
  const std::size_t n = paths.size();
  if (n <= kDecodeSampleLimit) return paths;
  std::vector<fs::path> picks;
  picks.reserve(20);
  picks.push_back(paths[0]);
  picks.push_back(paths[n - 1]);
  const double step = static_cast<double>(n - 1) / 18.0;
  for (int k = 1; k <= 18; ++k) {
    auto idx = static_cast<std::size_t>(std::round(step * k));
    picks.push_back(paths[std::min(idx, n - 1)]);
  }
  std::sort(picks.begin(), picks.end());
  picks.erase(std::unique(picks.begin(), picks.end()), picks.end());
  return picks;
}

Result<void> bounded_decode_with(const ValidationIo& io, const std::vector<fs::path>& paths) {
  for (const auto& p : decode_sample(paths)) {
    auto probe = io.probe(p);
    if (!probe) return output_check_failed(std::move(probe).error());
    auto d = probe->duration();
    if (!d) return output_check_failed(std::move(d).error());
    for (const double start : {0.0, std::max(*d - kDecodeWindowSeconds, 0.0)}) {
      auto decoded = io.decode_window(p, start);
      if (!decoded) return output_check_failed(std::move(decoded).error());
    }
  }
  return ok();
}

Result<void> bounded_decode(const Engine& engine, const std::vector<fs::path>& paths) {
  return bounded_decode_with(engine_io(engine), paths);
}

namespace {
// The first video and first audio stream's lengths, when both are known.
std::optional<std::pair<double, double>> av_lengths(const std::vector<StreamInfo>& streams) {
  const StreamInfo* v = first_video(streams);
  if (!v) return std::nullopt;
  auto vd = stream_seconds(v->duration);
  if (!vd) return std::nullopt;
  const StreamInfo* a = first_audio(streams);
  if (!a) return std::nullopt;
  auto ad = stream_seconds(a->duration);
  if (!ad) return std::nullopt;
  return std::make_pair(*vd, *ad);
}
}  // namespace

double av_drift(const std::vector<StreamInfo>& streams) {
  auto lengths = av_lengths(streams);
  if (!lengths) return 0;
  const double drift = std::fabs(lengths->first - lengths->second);
  return std::isfinite(drift) ? drift : 0;
}

Result<void> validate_av_sync(const std::vector<StreamInfo>& streams, double input_drift) {
  auto lengths = av_lengths(streams);
  if (!lengths) return ok();
  const auto [vd, ad] = *lengths;
  if (std::fabs(vd - ad) > kAvSyncTolerance + input_drift) {
    std::string message = "audio/video duration drift exceeds 250 ms: video=" + secs3(vd) + "s audio=" + secs3(ad) + "s";
    if (input_drift > 0) message += " input drift=" + secs3(input_drift) + "s";
    return Error(ErrorCode::ValidationFailed, std::move(message));
  }
  return ok();
}

Result<void> check_fixed_time(double input_duration, double segment_duration, bool keyframe_bound,
                              const std::vector<double>& durations) {
  const double D = input_duration;
  const double S = segment_duration;
  // A tail shorter than kShortestTail is folded into the last part, which
  // may leave one part fewer.
  const double lower = std::max(std::ceil((D - 0.25 - kShortestTail) / S), 2.0);
  const double upper = std::ceil((D + 0.25) / S);
  const auto n = static_cast<double>(durations.size());
  if (n > upper || n < lower) {
    return Error(ErrorCode::ValidationFailed, fmt::format("split output-count mismatch: expected={:.0f}..={:.0f} actual={}", lower, upper,
                             durations.size()));
  }
  const double slack = keyframe_bound ? S + 0.25 : 0.25;
  double total = 0;
  for (std::size_t i = 0; i < durations.size(); ++i) {
    const double d = durations[i];
    const bool last = i + 1 == durations.size();
    total += d;
    if (d > S + slack + (last ? kShortestTail : 0.0)) return Error(ErrorCode::ValidationFailed, "split segment too long: requested=" + secs3(S) + "s actual=" + secs3(d) + "s");
    if (i + 1 < durations.size()) {
      const double expected = S * static_cast<double>(i + 1);
      if (total < expected - 0.25 || total > expected + slack) {
        return Error(ErrorCode::ValidationFailed, "split boundary mismatch: expected=" + secs3(expected) + "s actual=" + secs3(total) + "s");
      }
    }
  }
  return ok();
}

Result<void> check_cut_points(const std::vector<double>& cut_times, const std::vector<double>& durations) {
  if (durations.size() != cut_times.size() + 1) {
    return Error(ErrorCode::ValidationFailed, fmt::format("split output-count mismatch: expected={} actual={}", cut_times.size() + 1,
                             durations.size()));
  }
  double total = 0;
  for (std::size_t i = 0; i < cut_times.size(); ++i) {
    total += durations[i];
    if (std::fabs(total - cut_times[i]) > 0.25) {
      return Error(ErrorCode::ValidationFailed, "split boundary mismatch: expected=" + secs3(cut_times[i]) + "s actual=" + secs3(total) +
                   "s tolerance=0.250s");
    }
  }
  return ok();
}

Result<void> validate_split_with(const ValidationIo& io, const ProbeOutput& input, const std::vector<fs::path>& outputs,
                                 std::optional<std::uint64_t> byte_limit, const SplitExpectation& expectation) {
  auto input_duration = input.duration();
  if (!input_duration) return std::move(input_duration).error();
  const double D = *input_duration;

  std::vector<double> durations;
  durations.reserve(outputs.size());
  double total = 0;
  std::uint64_t frames = 0;
  bool frames_known = true;  // false once any output lacks a frame count
  const double input_drift = av_drift(input.streams);
  for (std::size_t index = 0; index < outputs.size(); ++index) {
    const auto& path = outputs[index];
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      return Error::from_errno(errno).context("cannot stat output: " + display(path));
    }
    const auto length = static_cast<std::uint64_t>(st.st_size);
    if (length == 0) return Error(ErrorCode::ValidationFailed, "output is empty: " + display(path));
    if (byte_limit && length > *byte_limit) {
      return Error(ErrorCode::ValidationFailed, fmt::format("output exceeds byte limit: {} is {} bytes", display(path), length));
    }
    auto probe = io.probe(path);
    if (!probe) return output_check_failed(std::move(probe).error());
    auto kind = probe->media_kind();
    if (!kind) return output_check_failed(std::move(kind).error());
    auto sync = validate_av_sync(probe->streams, input_drift);
    if (!sync) {
      return std::move(sync).error().context(
          fmt::format("output {} of {} ({})", index + 1, outputs.size(), display(path.filename())));
    }
    auto d = probe->duration();
    if (!d) return output_check_failed(std::move(d).error());
    total += *d;
    durations.push_back(*d);
    if (frames_known) {
      const StreamInfo* v = first_video(probe->streams);
      auto count = v ? frame_count(v->nb_frames) : std::nullopt;
      if (count) {
        frames += *count;
      } else {
        frames_known = false;
      }
    }
  }

  const double tolerance = std::max(D * 0.015, 1.0);
  if (std::fabs(total - D) > tolerance) {
    return Error(ErrorCode::ValidationFailed, "split duration mismatch: input=" + secs3(D) + "s outputs=" + secs3(total) +
                 "s tolerance=" + secs3(tolerance) + "s");
  }

  if (const StreamInfo* v = first_video(input.streams)) {
    auto input_frames = frame_count(v->nb_frames);
    if (input_frames && frames_known) {
      const std::uint64_t diff = *input_frames > frames ? *input_frames - frames : frames - *input_frames;
      if (diff >= 2) {
        return Error(ErrorCode::ValidationFailed, fmt::format("split frame-count mismatch: input={} outputs={}", *input_frames, frames));
      }
    }
  }

  if (const auto* fixed = std::get_if<FixedTime>(&expectation)) {
    bool keyframe_bound = false;
    if (fixed->mode == ProcessingMode::Fast) {
      auto kind = input.media_kind();
      if (!kind) return std::move(kind).error();
      keyframe_bound = *kind == MediaKind::Video;
    }
    auto timing = check_fixed_time(D, fixed->segment_duration, keyframe_bound, durations);
    if (!timing) {
      if (!keyframe_bound) return std::move(timing).error().context("fixed-time split does not match the requested timing");
      return std::move(timing)
          .error()
          .context("keyframes cannot satisfy the requested split; use compatible mode")
          .with_code(ErrorCode::FastSplitTiming);
    }
  } else if (const auto* cuts = std::get_if<CutPoints>(&expectation)) {
    TOVALIN_TRY(check_cut_points(cuts->cut_times, durations));
  }

  return bounded_decode_with(io, outputs);
}

Result<void> validate_split(const Engine& engine, const ProbeOutput& input, const std::vector<fs::path>& outputs,
                            std::optional<std::uint64_t> byte_limit, const SplitExpectation& expectation) {
  return validate_split_with(engine_io(engine), input, outputs, byte_limit, expectation);
}

Result<void> validate_merge_with(const ValidationIo& io, const fs::path& merged, MediaKind expected_kind,
                                 double expected_duration, double input_drift) {
  auto probe = io.probe(merged);
  if (!probe) return output_check_failed(std::move(probe).error());
  auto kind = probe->media_kind();
  if (!kind) return output_check_failed(std::move(kind).error());
  if (*kind != expected_kind) return Error(ErrorCode::ValidationFailed, "merged output media type does not match inputs");
  TOVALIN_TRY(validate_av_sync(probe->streams, input_drift));
  auto d = probe->duration();
  if (!d) return output_check_failed(std::move(d).error());
  const double tolerance = std::max(expected_duration * 0.015, 1.0);
  if (std::fabs(*d - expected_duration) > tolerance) {
    return Error(ErrorCode::ValidationFailed, "merge duration mismatch: expected=" + secs3(expected_duration) + "s actual=" + secs3(*d) +
                 "s tolerance=" + secs3(tolerance) + "s");
  }
  return bounded_decode_with(io, {merged});
}

Result<void> validate_merge(const Engine& engine, const fs::path& merged, MediaKind expected_kind,
                            double expected_duration, double input_drift) {
  return validate_merge_with(engine_io(engine), merged, expected_kind, expected_duration, input_drift);
}

ValidationIo engine_io(const Engine& engine) {
  return ValidationIo{
      [&engine](const fs::path& p) { return probe(engine, p); },
      [&engine](const fs::path& p, double start) { return decode_window(engine, p, start); },
  };
}

}  // namespace tovalin::engine
