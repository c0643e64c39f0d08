#include "engine/output/validator.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <set>
#include <system_error>

#include "engine/probe/discovery.hpp"
#include "engine/process/runner.hpp"
#include "engine/base/text.hpp"
#include "engine/base/unicode.hpp"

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

namespace {

// "-ss START" for a window that starts inside the file; none for one at its
// start, which is read from the first byte: a seek to 0 in a file without
// an index (FLV) may land past the first key frame, and the decoder then
// reports references the file does not lack.
void seek_to(std::vector<std::string>& args, double start) {
  if (start > 0) args.insert(args.end(), {"-ss", fmt::format("{:.6f}", start)});
}

}  // namespace

std::vector<std::string> decode_window_args(const fs::path& path, double start) {
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-xerror", "-nostdin"};
  seek_to(args, start);
  args.insert(args.end(), {"-i", ffmpeg_file_arg(path), "-t", "0.5", "-map", "0:V:0?", "-map", "0:a:0?", "-f",
                           "null", "-"});
  return args;
}

namespace {

// The first line of a program's error output that says something.
std::string first_logged_line(std::string_view errors) {
  while (!errors.empty()) {
    const auto newline = errors.find('\n');
    std::string_view line = errors.substr(0, newline);
    errors = newline == std::string_view::npos ? std::string_view() : errors.substr(newline + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (!line.empty()) return std::string(line);
  }
  return {};
}

// A decoder that meets a missing reference or a damaged slice logs an error,
// conceals it and goes on, and FFmpeg still exits 0: the file is broken all
// the same.
//
// A window that seeks into the file may start between key frames where the
// container has no index to land on one (FLV, for one): the decoder then
// reports the references it is missing until the next key frame, which says
// nothing of the file. Those reports are left out for seeked windows; what a
// part loses at its very start is counted by its opening frames instead.
Result<void> decoder_clean(const fs::path& path, std::string_view errors, bool seeked = false) {
  static constexpr std::string_view kSeekLanding[] = {"reference picture missing during reorder",
                                                       "Missing reference picture", "mmco: unref short failure",
                                                       "co located POCs unavailable", "decode_slice_header error"};
  while (!errors.empty()) {
    const std::string line = first_logged_line(errors);
    if (line.empty()) return ok();
    const auto at = errors.find(line);
    errors = errors.substr(std::min(errors.size(), at + line.size()));
    // FFmpeg's note that the line before it came again says nothing new, and
    // the null muxer's complaints are about the check's own output (frame
    // times rounded to its time base), not about the file decoded.
    if (line.starts_with("Last message repeated") || line.starts_with("[null @")) continue;
    const bool landing = seeked && std::any_of(std::begin(kSeekLanding), std::end(kSeekLanding), [&](auto m) {
                           return line.find(m) != std::string::npos;
                         });
    if (!landing) {
      return Error(ErrorCode::ValidationFailed, "decoder reported errors in " + display(path.filename()) + ": " + line);
    }
  }
  return ok();
}

}  // namespace

Result<void> decode_window(const Engine& engine, const fs::path& path, double start) {
  auto run = run_ffmpeg(engine, decode_window_args(path, start));
  if (!run) return std::move(run).error();
  return decoder_clean(path, run->stderr_bytes, start > 0);
}

std::vector<std::string> start_frames_args(const fs::path& path) {
  return {"-v", "error", "-select_streams", "V:0", "-read_intervals", "%+0.5", "-show_packets", "-show_frames",
          "-show_entries", "packet=flags:frame=key_frame", "-of", "csv", ffmpeg_file_arg(path)};
}

Result<StartFrames> parse_start_frames(const fs::path& path, std::string_view listing, std::string_view errors) {
  TOVALIN_TRY(decoder_clean(path, errors));
  StartFrames tally;
  while (!listing.empty()) {
    const auto newline = listing.find('\n');
    const std::string_view line = listing.substr(0, newline);
    listing = newline == std::string_view::npos ? std::string_view() : listing.substr(newline + 1);
    if (line.starts_with("packet,")) ++tally.packets;
    if (line.starts_with("frame,")) ++tally.frames;
  }
  return tally;
}

Result<StartFrames> start_frames(const Engine& engine, const fs::path& path) {
  RunOptions options;
  options.name = "ffprobe";
  if (engine.control) options.cancelled = engine.control->cancelled;
  auto run = run_process(engine.ffprobe, start_frames_args(path), options);
  if (!run) return std::move(run).error();
  if (auto* failed = std::get_if<LaunchFailed>(&*run)) return launch_error(engine.ffprobe, std::move(failed->error));
  if (std::holds_alternative<RunCancelled>(*run)) return cancelled_error();
  const auto& exited = std::get<RunExited>(*run);
  if (!exited.status.success()) return exit_error("ffprobe", exited);
  return parse_start_frames(path, exited.stdout_bytes, exited.stderr_bytes);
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

namespace {

double end_window_start(double duration) { return std::max(duration - kDecodeWindowSeconds, 0.0); }

// A part that does not start the input must decode every frame from its
// first: the frames its opening packets hold all come out of the decoder.
Result<void> check_start_frames(const ValidationIo& io, const fs::path& path) {
  if (!io.start_frames) return ok();
  auto tally = io.start_frames(path);
  if (!tally) return output_check_failed(std::move(tally).error());
  if (tally->frames < tally->packets) {
    return Error(ErrorCode::ValidationFailed,
                 fmt::format("output loses frames at its start: {} decodes {} of its first {} video frames",
                             display(path.filename()), tally->frames, tally->packets));
  }
  return ok();
}

// Both windows of one output: the start, then the last half second (from 0
// for an output shorter than a window); then, for a part after the first,
// its opening frames.
Result<void> decode_output(const ValidationIo& io, const fs::path& path, double end_start, bool later_part) {
  if (io.decode_ends) {
    auto decoded = io.decode_ends(path, end_start);
    if (!decoded) return output_check_failed(std::move(decoded).error());
  } else {
    for (const double start : {0.0, end_start}) {
      auto decoded = io.decode_window(path, start);
      if (!decoded) return output_check_failed(std::move(decoded).error());
    }
  }
  if (later_part) TOVALIN_TRY(check_start_frames(io, path));
  return ok();
}

}  // namespace

std::vector<Result<void>> decode_targets(const ValidationIo& io, const std::vector<DecodeTarget>& targets,
                                         bool stop_at_failure) {
  std::vector<Result<void>> verdicts;
  verdicts.reserve(targets.size());
  if (targets.size() > 1 && io.decode_batch) {
    auto batch = io.decode_batch(targets);
    if (batch) {
      // The windows decoded clean; the opening frames of later parts are
      // counted by a run of their own.
      for (const auto& t : targets) verdicts.push_back(t.later_part ? check_start_frames(io, t.path) : ok());
      return verdicts;
    }
    if (batch.error().code() == ErrorCode::Cancelled || batch.error().code() == ErrorCode::EngineUnavailable) {
      verdicts.assign(targets.size(), Result<void>(batch.error()));
      return verdicts;
    }
  }
  // One at a time: the outputs of a batch that failed are named this way.
  for (const auto& t : targets) {
    verdicts.push_back(decode_output(io, t.path, t.end_start, t.later_part));
    if (!verdicts.back() && stop_at_failure) break;
    if (!verdicts.back() && verdicts.back().error().code() == ErrorCode::Cancelled) {
      verdicts.resize(targets.size(), Result<void>(verdicts.back().error()));
      break;
    }
  }
  return verdicts;
}

namespace {

// The first failure among the decodes of `targets` in their order.
Result<void> decode_in_order(const ValidationIo& io, const std::vector<DecodeTarget>& targets) {
  for (std::size_t from = 0; from < targets.size(); from += kDecodeBatchLimit) {
    const auto to = std::min(targets.size(), from + kDecodeBatchLimit);
    for (auto& verdict : decode_targets(io, {targets.begin() + from, targets.begin() + to}, true)) {
      if (!verdict) return verdict;
    }
  }
  return ok();
}

}  // namespace

Result<void> bounded_decode_with(const ValidationIo& io, const std::vector<fs::path>& paths) {
  // Probed in sample order; the outputs before a failed probe are decoded
  // first, as one output after the other would be.
  std::vector<DecodeTarget> targets;
  std::optional<Error> unreadable;
  for (const auto& p : decode_sample(paths)) {
    auto probe = io.probe(p);
    if (!probe) {
      unreadable = output_check_failed(std::move(probe).error());
      break;
    }
    auto d = probe->duration();
    if (!d) {
      unreadable = output_check_failed(std::move(d).error());
      break;
    }
    targets.push_back({p, end_window_start(*d), false});
  }
  TOVALIN_TRY(decode_in_order(io, targets));
  if (unreadable) return *unreadable;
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

Result<void> check_fixed_time_count(double input_duration, double segment_duration, std::size_t outputs) {
  const double D = input_duration;
  const double S = segment_duration;
  // A tail shorter than kShortestTail is folded into the last part, which
  // may leave one part fewer.
  const double lower = std::max(std::ceil((D - 0.25 - kShortestTail) / S), 2.0);
  const double upper = std::ceil((D + 0.25) / S);
  const auto n = static_cast<double>(outputs);
  if (n > upper || n < lower) {
    return Error(ErrorCode::ValidationFailed,
                 fmt::format("split output-count mismatch: expected={:.0f}..={:.0f} actual={}", lower, upper, outputs));
  }
  return ok();
}

Error fixed_time_error(Error cause, bool keyframe_bound) {
  if (!keyframe_bound) return std::move(cause).context("fixed-time split does not match the requested timing");
  return std::move(cause)
      .context("keyframes cannot satisfy the requested split; use compatible mode")
      .with_code(ErrorCode::FastSplitTiming);
}

Result<void> check_fixed_time(double input_duration, double segment_duration, bool keyframe_bound,
                              const std::vector<double>& durations) {
  const double S = segment_duration;
  TOVALIN_TRY(check_fixed_time_count(input_duration, segment_duration, durations.size()));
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

namespace {

using Json = nlohmann::ordered_json;

Json check_record(const char* name, std::initializer_list<std::pair<const char*, Json>> values) {
  Json j;
  j["check"] = name;
  for (const auto& [key, value] : values) j[key] = value;
  j["passed"] = true;
  return j;
}

// What the structural checks found of one output.
struct Inspection {
  std::optional<Error> error;  // the first failed check
  bool drift_failure = false;  // the error is the A/V drift's (named with its position later)
  std::uint64_t size = 0;
  MediaKind kind = MediaKind::Video;
  double drift = 0;
  double duration = 0;
  std::optional<std::uint64_t> frames;  // the first video stream's count
};

Inspection inspect_output(const ValidationIo& io, const fs::path& path, std::optional<std::uint64_t> byte_limit,
                          double input_drift) {
  Inspection out;
  auto fail = [&out](Error e) {
    out.error = std::move(e);
    return std::move(out);
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return fail(Error::from_errno(errno).context("cannot stat output: " + display(path)));
  }
  out.size = static_cast<std::uint64_t>(st.st_size);
  if (out.size == 0) return fail(Error(ErrorCode::ValidationFailed, "output is empty: " + display(path)));
  if (byte_limit && out.size > *byte_limit) {
    return fail(Error(ErrorCode::ValidationFailed,
                      fmt::format("output exceeds byte limit: {} is {} bytes", display(path), out.size)));
  }
  auto probe = io.probe(path);
  if (!probe) return fail(output_check_failed(std::move(probe).error()));
  auto kind = probe->media_kind();
  if (!kind) return fail(output_check_failed(std::move(kind).error()));
  out.kind = *kind;
  out.drift = av_drift(probe->streams);
  if (auto sync = validate_av_sync(probe->streams, input_drift); !sync) {
    out.drift_failure = true;
    return fail(std::move(sync).error());
  }
  auto d = probe->duration();
  if (!d) return fail(output_check_failed(std::move(d).error()));
  out.duration = *d;
  const StreamInfo* v = first_video(probe->streams);
  out.frames = v ? frame_count(v->nb_frames) : std::nullopt;
  return out;
}

struct FixedCountBounds {
  double lower;
  double upper;
};
FixedCountBounds fixed_count_bounds(double D, double S) {
  // A tail shorter than kShortestTail is folded into the last part, which
  // may leave one part fewer.
  return {std::max(std::ceil((D - 0.25 - kShortestTail) / S), 2.0), std::ceil((D + 0.25) / S)};
}

// Steps 1 and 2 of the sequential order over inspections already made:
// the first structural failure in list order, then the checks over all
// outputs. On success, the report of everything but the decoding.
Result<ValidationReport> conclude_structure(const ProbeOutput& input, const std::vector<fs::path>& outputs,
                                            const std::vector<const Inspection*>& inspections,
                                            std::optional<std::uint64_t> byte_limit,
                                            const SplitExpectation& expectation) {
  auto input_duration = input.duration();
  if (!input_duration) return std::move(input_duration).error();
  const double D = *input_duration;
  const double drift_limit = kAvSyncTolerance + av_drift(input.streams);

  ValidationReport report;
  std::vector<double> durations;
  double total = 0;
  std::uint64_t frames = 0;
  bool frames_known = true;
  // `inspections` ends early only where one of them failed.
  for (std::size_t i = 0; i < inspections.size(); ++i) {
    const Inspection& in = *inspections[i];
    if (in.error) {
      if (!in.drift_failure) return *in.error;
      return Error(*in.error).context(
          fmt::format("output {} of {} ({})", i + 1, outputs.size(), display(outputs[i].filename())));
    }
    durations.push_back(in.duration);
    total += in.duration;
    if (frames_known && in.frames) {
      frames += *in.frames;
    } else {
      frames_known = false;
    }
    OutputValidation o;
    o.name = outputs[i].filename().string();
    o.duration = in.duration;
    o.size = in.size;
    o.checks.push_back(check_record("probe", {{"actual", std::string(to_string(in.kind))}}));
    if (byte_limit) o.checks.push_back(check_record("size_limit", {{"limit", *byte_limit}, {"actual", in.size}}));
    o.checks.push_back(check_record("av_drift", {{"actual", in.drift}, {"limit", drift_limit}}));
    report.outputs.push_back(std::move(o));
  }

  const double tolerance = std::max(D * 0.015, 1.0);
  if (std::fabs(total - D) > tolerance) {
    return Error(ErrorCode::ValidationFailed, "split duration mismatch: input=" + secs3(D) + "s outputs=" +
                                                  secs3(total) + "s tolerance=" + secs3(tolerance) + "s");
  }
  report.checks.push_back(
      check_record("duration_total", {{"expected", D}, {"actual", total}, {"tolerance", tolerance}}));

  if (const StreamInfo* v = first_video(input.streams)) {
    auto input_frames = frame_count(v->nb_frames);
    if (input_frames && frames_known) {
      const std::uint64_t diff = *input_frames > frames ? *input_frames - frames : frames - *input_frames;
      if (diff >= 2) {
        return Error(ErrorCode::ValidationFailed,
                     fmt::format("split frame-count mismatch: input={} outputs={}", *input_frames, frames));
      }
      report.checks.push_back(check_record("frame_total", {{"expected", *input_frames}, {"actual", frames}}));
    }
  }

  // The boundary of each output but the last: where it should end, where it
  // ends, and how late it may end.
  auto record_boundaries = [&](auto expected_at, double tolerance_late) {
    double t = 0;
    for (std::size_t i = 0; i + 1 < durations.size(); ++i) {
      t += durations[i];
      report.outputs[i].checks.push_back(
          check_record("boundary", {{"expected", expected_at(i)}, {"actual", t}, {"tolerance", tolerance_late}}));
    }
  };
  if (const auto* fixed = std::get_if<FixedTime>(&expectation)) {
    bool keyframe_bound = false;
    if (fixed->mode == ProcessingMode::Fast) {
      auto kind = input.media_kind();
      if (!kind) return std::move(kind).error();
      keyframe_bound = *kind == MediaKind::Video;
    }
    auto timing = check_fixed_time(D, fixed->segment_duration, keyframe_bound, durations);
    if (!timing) return fixed_time_error(std::move(timing).error(), keyframe_bound);
    const auto bounds = fixed_count_bounds(D, fixed->segment_duration);
    report.checks.push_back(check_record(
        "output_count",
        {{"expected", fmt::format("{:.0f}..={:.0f}", bounds.lower, bounds.upper)}, {"actual", outputs.size()}}));
    const double S = fixed->segment_duration;
    record_boundaries([S](std::size_t i) { return S * static_cast<double>(i + 1); },
                      keyframe_bound ? S + 0.25 : 0.25);
  } else if (const auto* cuts = std::get_if<CutPoints>(&expectation)) {
    TOVALIN_TRY(check_cut_points(cuts->cut_times, durations));
    report.checks.push_back(
        check_record("output_count", {{"expected", cuts->cut_times.size() + 1}, {"actual", outputs.size()}}));
    record_boundaries([cuts](std::size_t i) { return cuts->cut_times[i]; }, 0.25);
  }
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (inspections[i]->frames) {
      report.outputs[i].checks.push_back(check_record("frames", {{"actual", *inspections[i]->frames}}));
    }
  }
  return report;
}

// The decode records of one output of the decode sample.
void record_decode(OutputValidation& o) {
  o.checks.push_back(check_record("decode_start", {{"start", 0.0}, {"seconds", kDecodeWindowSeconds}}));
  o.checks.push_back(check_record(
      "decode_end", {{"start", std::max(o.duration - kDecodeWindowSeconds, 0.0)}, {"seconds", kDecodeWindowSeconds}}));
}

bool is_cancelled(const ValidationIo& io) { return io.cancelled && io.cancelled->load(); }

Result<ValidationReport> validate_split_sequential(const ValidationIo& io, const ProbeOutput& input,
                                                   const std::vector<fs::path>& outputs,
                                                   std::optional<std::uint64_t> byte_limit,
                                                   const SplitExpectation& expectation) {
  auto input_duration = input.duration();
  if (!input_duration) return std::move(input_duration).error();
  const double input_drift = av_drift(input.streams);
  std::vector<Inspection> inspections;
  std::vector<const Inspection*> views;
  inspections.reserve(outputs.size());
  for (const auto& path : outputs) {
    inspections.push_back(inspect_output(io, path, byte_limit, input_drift));
    views.push_back(&inspections.back());
    // Later outputs are not looked at once one has failed.
    if (inspections.back().error) break;
  }
  auto report = conclude_structure(input, outputs, views, byte_limit, expectation);
  if (!report) return report;
  std::vector<DecodeTarget> targets;
  std::vector<std::size_t> positions;
  for (const auto& path : decode_sample(outputs)) {
    const auto at = static_cast<std::size_t>(std::find(outputs.begin(), outputs.end(), path) - outputs.begin());
    targets.push_back({path, end_window_start(inspections[at].duration), at > 0});
    positions.push_back(at);
  }
  TOVALIN_TRY(decode_in_order(io, targets));
  for (const auto at : positions) record_decode(report->outputs[at]);
  return report;
}

}  // namespace

struct PipelinedValidation::State {
  struct Job {
    fs::path path;
    bool inspect = false;
    bool decode = false;
    std::uint64_t generation = 0;
    bool later_part = false;  // not the split's first output
  };

  ValidationIo io;
  ProbeOutput input;
  std::optional<std::uint64_t> byte_limit;
  double input_drift = 0;

  std::mutex mutex;
  std::condition_variable changed;  // a job was queued or finished, or the work stops
  std::deque<Job> jobs;
  std::size_t busy = 0;
  bool stopping = false;
  std::uint64_t generation = 0;  // raised by reset(): results of older jobs are dropped
  std::set<fs::path> added;
  std::map<fs::path, Inspection> inspections;
  std::map<fs::path, Result<void>> decodes;

  void queue(Job job) {
    job.generation = generation;
    jobs.push_back(std::move(job));
    changed.notify_all();
  }

  // Waits (lock held through `lock`) until no job is queued or running.
  void wait_idle(std::unique_lock<std::mutex>& lock) {
    changed.wait(lock, [this] { return (jobs.empty() && busy == 0) || stopping; });
  }

  // Decodes `first` with the decodes queued behind it (up to the batch
  // limit) in one run. Called and returning with `lock` held.
  void decode_batch(std::unique_lock<std::mutex>& lock, Job first) {
    std::vector<Job> batch;
    batch.push_back(std::move(first));
    for (auto it = jobs.begin(); it != jobs.end() && batch.size() < kDecodeBatchLimit;) {
      if (!it->inspect && it->generation == batch.front().generation) {
        batch.push_back(std::move(*it));
        it = jobs.erase(it);
      } else {
        ++it;
      }
    }
    std::vector<DecodeTarget> targets;
    for (const auto& j : batch) {
      auto it = inspections.find(j.path);
      if (it == inspections.end() || it->second.error) continue;
      targets.push_back({j.path, end_window_start(it->second.duration), j.later_part});
    }
    lock.unlock();
    std::vector<Result<void>> verdicts;
    if (!is_cancelled(io)) verdicts = decode_targets(io, targets);
    lock.lock();
    if (batch.front().generation != generation) return;
    for (std::size_t i = 0; i < verdicts.size(); ++i) decodes.insert_or_assign(targets[i].path, std::move(verdicts[i]));
  }

  void work() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return stopping || !jobs.empty(); });
      if (stopping) return;
      Job job = std::move(jobs.front());
      jobs.pop_front();
      if (is_cancelled(io)) {
        // Nothing new starts once the task is cancelled.
        changed.notify_all();
        continue;
      }
      ++busy;
      if (job.inspect) {
        lock.unlock();
        Inspection inspection = inspect_output(io, job.path, byte_limit, input_drift);
        lock.lock();
        if (job.generation == generation) {
          // Its decode waits in the queue, where it may join others' in one run.
          if (job.decode && !inspection.error) queue(Job{job.path, false, true, 0, job.later_part});
          inspections.insert_or_assign(job.path, std::move(inspection));
        }
      } else {
        decode_batch(lock, std::move(job));
      }
      --busy;
      changed.notify_all();
    }
  }
};

PipelinedValidation::PipelinedValidation(ValidationIo io, const ProbeOutput& input,
                                         std::optional<std::uint64_t> byte_limit, unsigned workers)
    : state_(std::make_shared<State>()) {
  state_->io = std::move(io);
  state_->input = input;
  state_->byte_limit = byte_limit;
  state_->input_drift = av_drift(input.streams);
  const unsigned n = std::max(workers, 1u);
  threads_.reserve(n);
  for (unsigned i = 0; i < n; ++i) threads_.emplace_back([state = state_] { state->work(); });
}

PipelinedValidation::~PipelinedValidation() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->jobs.clear();
  }
  state_->changed.notify_all();
  for (auto& t : threads_) t.join();
}

void PipelinedValidation::add(const fs::path& output) {
  std::lock_guard lock(state_->mutex);
  if (!state_->added.insert(output).second) return;
  // Until the count is known, every one of the first outputs may be in the
  // decode sample (a split of at most 20 outputs decodes them all), so they
  // are decoded at once; finish() uses only the decodes of the real sample.
  const bool maybe_sampled = state_->added.size() <= kDecodeSampleLimit;
  state_->queue(State::Job{output, true, maybe_sampled, 0, state_->added.size() > 1});
}

void PipelinedValidation::reset() {
  std::unique_lock lock(state_->mutex);
  ++state_->generation;
  state_->jobs.clear();
  state_->added.clear();
  state_->inspections.clear();
  state_->decodes.clear();
  state_->changed.notify_all();
  state_->wait_idle(lock);
}

Result<ValidationReport> PipelinedValidation::finish(const std::vector<fs::path>& outputs,
                                                     const SplitExpectation& expectation) {
  State& st = *state_;
  const auto sample = decode_sample(outputs);
  std::unique_lock lock(st.mutex);
  // Outputs that never arrived are checked now, and decoded at once when
  // they are in the sample.
  for (const auto& path : outputs) {
    if (st.added.insert(path).second) {
      st.queue(State::Job{path, true, std::binary_search(sample.begin(), sample.end(), path), 0,
                          path != outputs.front()});
    }
  }
  st.wait_idle(lock);
  if (is_cancelled(st.io)) return cancelled_error();

  std::vector<const Inspection*> views;
  for (const auto& path : outputs) {
    auto it = st.inspections.find(path);
    if (it == st.inspections.end()) return cancelled_error();  // only a cancellation leaves one out
    views.push_back(&it->second);
  }
  auto report = conclude_structure(st.input, outputs, views, st.byte_limit, expectation);
  if (!report) return report;

  // The sample's outputs not decoded yet (added late in a long split).
  for (const auto& path : sample) {
    if (!st.decodes.count(path)) st.queue(State::Job{path, false, true, 0, path != outputs.front()});
  }
  st.wait_idle(lock);
  if (is_cancelled(st.io)) return cancelled_error();
  for (const auto& path : sample) {
    auto it = st.decodes.find(path);
    if (it == st.decodes.end()) return cancelled_error();
    if (!it->second) return it->second.error();
    const auto at = static_cast<std::size_t>(std::find(outputs.begin(), outputs.end(), path) - outputs.begin());
    record_decode(report->outputs[at]);
  }
  return report;
}

unsigned validation_workers() { return std::max(std::thread::hardware_concurrency(), 1u); }

Result<ValidationReport> validate_split_with(const ValidationIo& io, const ProbeOutput& input,
                                             const std::vector<fs::path>& outputs,
                                             std::optional<std::uint64_t> byte_limit,
                                             const SplitExpectation& expectation, unsigned workers) {
  if (workers <= 1) return validate_split_sequential(io, input, outputs, byte_limit, expectation);
  auto input_duration = input.duration();
  if (!input_duration) return std::move(input_duration).error();
  PipelinedValidation checks(io, input, byte_limit, workers);
  return checks.finish(outputs, expectation);
}

Result<ValidationReport> validate_split(const Engine& engine, const ProbeOutput& input,
                                        const std::vector<fs::path>& outputs,
                                        std::optional<std::uint64_t> byte_limit, const SplitExpectation& expectation) {
  return validate_split_with(engine_io(engine), input, outputs, byte_limit, expectation, validation_workers());
}

Result<ValidationReport> validate_merge_with(const ValidationIo& io, const fs::path& merged, MediaKind expected_kind,
                                             double expected_duration, double input_drift) {
  struct stat st {};
  const std::uint64_t size = ::stat(merged.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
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
  // The probe above serves the decode as well: the file has not changed.
  TOVALIN_TRY(decode_output(io, merged, end_window_start(*d), false));

  OutputValidation o;
  o.name = merged.filename().string();
  o.duration = *d;
  o.size = size;
  o.checks.push_back(check_record("probe", {{"actual", std::string(to_string(*kind))}}));
  o.checks.push_back(
      check_record("av_drift", {{"actual", av_drift(probe->streams)}, {"limit", kAvSyncTolerance + input_drift}}));
  o.checks.push_back(
      check_record("duration", {{"expected", expected_duration}, {"actual", *d}, {"tolerance", tolerance}}));
  record_decode(o);
  ValidationReport report;
  report.outputs.push_back(std::move(o));
  return report;
}

Result<ValidationReport> validate_merge(const Engine& engine, const fs::path& merged, MediaKind expected_kind,
                                        double expected_duration, double input_drift) {
  return validate_merge_with(engine_io(engine), merged, expected_kind, expected_duration, input_drift);
}

std::vector<std::string> decode_ends_args(const fs::path& path, double end_start) {
  const std::string file = ffmpeg_file_arg(path);
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-xerror", "-nostdin"};
  for (const double start : {0.0, end_start}) {
    seek_to(args, start);
    args.insert(args.end(), {"-t", "0.5", "-i", file});
  }
  args.insert(args.end(), {"-map", "0:V:0?", "-map", "0:a:0?", "-map", "1:V:0?", "-map", "1:a:0?", "-f", "null", "-"});
  return args;
}

Result<void> decode_ends(const Engine& engine, const fs::path& path, double end_start) {
  auto run = run_ffmpeg(engine, decode_ends_args(path, end_start));
  if (!run) return std::move(run).error();
  auto verdict = decoder_clean(path, run->stderr_bytes);
  if (verdict || !(end_start > 0)) return verdict;
  // What a seek landing between key frames makes the decoder say may come
  // from the end window alone: anything else fails, and the start window,
  // where such reports mean lost frames, is decoded again on its own.
  TOVALIN_TRY(decoder_clean(path, run->stderr_bytes, true));
  return decode_window(engine, path, 0.0);
}

std::vector<std::string> decode_batch_args(const std::vector<DecodeTarget>& targets) {
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-xerror", "-nostdin"};
  for (const auto& t : targets) {
    const std::string file = ffmpeg_file_arg(t.path);
    for (const double start : {0.0, t.end_start}) {
      seek_to(args, start);
      args.insert(args.end(), {"-t", "0.5", "-i", file});
    }
  }
  for (std::size_t i = 0; i < 2 * targets.size(); ++i) {
    args.insert(args.end(), {"-map", fmt::format("{}:V:0?", i), "-map", fmt::format("{}:a:0?", i)});
  }
  args.insert(args.end(), {"-f", "null", "-"});
  return args;
}

Result<void> decode_batch(const Engine& engine, const std::vector<DecodeTarget>& targets) {
  auto run = run_ffmpeg(engine, decode_batch_args(targets));
  if (!run) return std::move(run).error();
  // With errors alone logged, anything on standard error is a fault in some
  // output; the outputs are then judged one by one.
  const std::string logged(trim_unicode_whitespace(utf8_lossy(run->stderr_bytes)));
  if (!logged.empty()) return Error(ErrorCode::ProcessFailed, "ffmpeg logged errors: " + logged);
  return ok();
}

ValidationIo engine_io(const Engine& engine) {
  Engine quiet = engine;
  if (quiet.control) quiet.control->progress = nullptr;
  ValidationIo io;
  io.probe = [quiet](const fs::path& p) { return probe(quiet, p); };
  io.decode_window = [quiet](const fs::path& p, double start) { return decode_window(quiet, p, start); };
  io.decode_ends = [quiet](const fs::path& p, double end_start) { return decode_ends(quiet, p, end_start); };
  io.decode_batch = [quiet](const std::vector<DecodeTarget>& targets) { return decode_batch(quiet, targets); };
  io.start_frames = [quiet](const fs::path& p) { return start_frames(quiet, p); };
  if (quiet.control) io.cancelled = quiet.control->cancelled;
  return io;
}

nlohmann::ordered_json to_json(const ValidationReport& report) {
  Json j;
  j["attempts"] = report.attempts ? Json(*report.attempts) : Json(nullptr);
  j["checks"] = Json::array();
  for (const auto& c : report.checks) j["checks"].push_back(c);
  j["outputs"] = Json::array();
  for (const auto& o : report.outputs) {
    Json out;
    out["name"] = o.name;
    out["duration"] = o.duration;
    out["size"] = o.size;
    out["checks"] = Json::array();
    for (const auto& c : o.checks) out["checks"].push_back(c);
    j["outputs"].push_back(std::move(out));
  }
  return j;
}

}  // namespace tovalin::engine
