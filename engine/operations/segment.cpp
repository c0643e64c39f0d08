#include "engine/operations/segment.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/operations/driver.hpp"
#include "engine/operations/encoder_platform.hpp"
#include "engine/operations/exact.hpp"
#include "engine/operations/keyframe_cuts.hpp"
#include "engine/probe/truncation.hpp"
#include "engine/base/text.hpp"
#include "engine/process/runner.hpp"
#include "engine/base/unicode.hpp"
#include "engine/output/validator.hpp"

namespace tovalin::engine {
namespace fs = std::filesystem;

namespace {

// The text after the last dot of the file name; none for a name without a
// dot or whose only dot leads it (".profile"); empty for "name.".
std::optional<std::string> file_extension(const fs::path& p) {
  const std::string name = p.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace

std::string ffmpeg_seconds(double seconds) { return fmt::format("{:.6f}", seconds); }

Result<std::string> fast_extension(const fs::path& input, MediaKind kind) {
  auto ext = file_extension(input);
  if (!ext || !is_valid_utf8(*ext)) return Error("input has no usable file extension");
  std::string lower = *ext;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  // Containers whose stream-copy split and stream-copy join both pass
  // validation with FFmpeg's segment muxer and concat demuxer.
  static const std::vector<std::string> audio = {"mp3", "wav",  "m4a", "aac", "ogg", "oga", "opus", "flac", "webm",
                                                 "mka", "mkv",  "aiff", "aif", "caf", "gsm", "ac3", "mp2", "wma"};
  static const std::vector<std::string> video = {"mp4", "m4v", "mov", "3gp", "mkv", "webm", "ts",  "m2ts",
                                                 "mts", "avi", "ogv", "ogg", "flv", "dv"};
  const auto& accepted = kind == MediaKind::Audio ? audio : video;
  if (std::find(accepted.begin(), accepted.end(), lower) == accepted.end()) {
    return Error("fast mode does not support the input container: " + lower);
  }
  return lower;
}

std::uint64_t audio_bitrate(const std::vector<StreamInfo>& streams) {
  for (const auto& s : streams) {
    if (!s.codec_type || *s.codec_type != "audio") continue;
    if (!s.channels) return 160000;
    if (*s.channels <= 1) return 96000;
    if (*s.channels == 2) return 160000;
    return 320000;
  }
  return 160000;
}

Result<std::uint64_t> video_bitrate(const std::vector<StreamInfo>& streams) {
  const StreamInfo* video = nullptr;
  for (const auto& s : streams) {
    if (s.codec_type && *s.codec_type == "video" && !s.is_attached_picture()) {
      video = &s;
      break;
    }
  }
  if (!video) return Error("video stream is missing");
  if (!video->height) return Error("video height is missing");
  const std::uint32_t h = *video->height;
  std::uint64_t base = 25000000;
  if (h <= 480) {
    base = 1500000;
  } else if (h <= 720) {
    base = 4000000;
  } else if (h <= 1080) {
    base = 8000000;
  } else if (h <= 1440) {
    base = 14000000;
  }
  auto fps = parse_rate(video->r_frame_rate);
  if (!fps) return std::move(fps).error();
  if (*fps > 30.0) {
    const double scaled = std::min(static_cast<double>(base) * 1.35, 35000000.0);
    return static_cast<std::uint64_t>(scaled);
  }
  return base;
}

void append_compatible_video_args(std::vector<std::string>& args, std::uint64_t bitrate, bool constant_bitrate) {
  append_h264_encoder_args(args, kHostEncoderPlatform, bitrate, constant_bitrate);
}

std::string segment_output_pattern(const fs::path& staging, std::string_view extension) {
  std::string dir = ffmpeg_file_arg(staging);
  std::string escaped;
  escaped.reserve(dir.size() + 8);
  for (char c : dir) {
    if (c == '%') escaped.push_back('%');
    escaped.push_back(c);
  }
  if (!escaped.empty() && escaped.back() != '/') escaped.push_back('/');
  escaped += "segment-%03d.";
  escaped += extension;
  return escaped;
}

namespace {

struct SegmentOutput {
  std::string extension;
  StreamSelection selection;
};

Result<SegmentOutput> segment_output(const fs::path& input, const ProbeOutput& probe, ProcessingMode mode) {
  auto kind = probe.media_kind();
  if (!kind) return std::move(kind).error();
  std::string extension;
  if (mode == ProcessingMode::Compatible) {
    extension = *kind == MediaKind::Video ? "mp4" : "m4a";
  } else {
    auto ext = fast_extension(input, *kind);
    if (!ext) return std::move(ext).error();
    extension = std::move(*ext);
  }
  auto selection = select_streams(probe, StreamOperation::Split, mode, extension);
  return SegmentOutput{std::move(extension), std::move(selection)};
}

// A hundredth of a second of the stream's samples (at least one).
std::uint64_t pcm_packet_samples(const StreamInfo& audio) {
  std::uint64_t rate = 48000;
  if (audio.sample_rate) {
    if (auto r = parse_u64(*audio.sample_rate); r && *r > 0) rate = *r;
  }
  return std::max<std::uint64_t>(rate / 100, 1);
}

}  // namespace

Result<std::vector<std::string>> segment_args(const fs::path& input, const ProbeOutput& probe, const fs::path& staging,
                                              const SegmentPlan& plan) {
  auto kind = probe.media_kind();
  if (!kind) return std::move(kind).error();
  const bool compatible = plan.mode == ProcessingMode::Compatible;
  auto out = segment_output(input, probe, plan.mode);
  if (!out) return std::move(out).error();

  std::string times;
  if (plan.cut_points) {
    for (std::size_t i = 0; i < plan.cut_points->size(); ++i) {
      if (i) times.push_back(',');
      times += ffmpeg_seconds((*plan.cut_points)[i]);
    }
  } else {
    times = ffmpeg_seconds(plan.segment_duration);
  }

  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i",
                                   ffmpeg_file_arg(input)};
  const auto maps = out->selection.map_args();
  args.insert(args.end(), maps.begin(), maps.end());
  const StreamInfo* pcm = *kind == MediaKind::Audio ? probe.audio() : nullptr;
  if (pcm && !(pcm->codec_name && pcm->codec_name->starts_with("pcm_"))) pcm = nullptr;
  if (!compatible && pcm) {
    // Uncompressed audio can be cut at any sample, but the segmenter cuts
    // only between packets, which a stream copy keeps as the source has them
    // (half a second of telephone audio): the samples go through the same
    // PCM coding again (no change to them) in packets of a hundredth of a
    // second.
    args.insert(args.end(), {"-c", "copy", "-c:a", *pcm->codec_name, "-af",
                             "asetnsamples=n=" + std::to_string(pcm_packet_samples(*pcm)) + ":p=0"});
  } else if (!compatible) {
    args.insert(args.end(), {"-c", "copy"});
  } else if (*kind == MediaKind::Audio) {
    args.insert(args.end(), {"-c:a", "aac", "-b:a", std::to_string(audio_bitrate(probe.streams))});
  } else {
    auto vb = video_bitrate(probe.streams);
    if (!vb) return std::move(vb).error();
    append_compatible_video_args(args, *vb, plan.constant_bitrate);
    // Keep each frame's own timing: a variable-frame-rate source must not be
    // padded with duplicated frames to a constant rate.
    args.insert(args.end(), {"-fps_mode", "passthrough"});
    args.insert(args.end(), {"-c:a", "aac", "-b:a", std::to_string(audio_bitrate(probe.streams))});
    args.push_back("-force_key_frames");
    args.push_back(plan.cut_points ? times : "expr:gte(t,n_forced*" + ffmpeg_seconds(plan.segment_duration) + ")");
  }
  args.insert(args.end(), {"-f", "segment"});
  args.push_back(plan.cut_points ? "-segment_times" : "-segment_time");
  args.push_back(times);
  args.insert(args.end(), {"-reset_timestamps", "1"});
  args.push_back(segment_output_pattern(staging, out->extension));
  return args;
}

std::optional<std::vector<double>> fixed_cut_points(double duration, double segment_seconds) {
  if (!(segment_seconds > 0) || !(duration > segment_seconds) || !std::isfinite(duration)) return std::nullopt;
  double parts = std::ceil(duration / segment_seconds);
  // A split into more parts than a command line should carry is left to the
  // segmenter's own period.
  if (parts > kMaxListedCuts) return std::nullopt;
  const double tail = duration - (parts - 1) * segment_seconds;
  // Folding a two-part split would leave one part: no split at all.
  if (tail < kShortestTail && parts > 2) parts -= 1;
  std::vector<double> cuts;
  const auto count = static_cast<std::size_t>(parts) - 1;
  cuts.reserve(count);
  for (std::size_t i = 1; i <= count; ++i) cuts.push_back(segment_seconds * static_cast<double>(i));
  return cuts;
}

std::size_t fixed_time_part_count(double duration, double segment_seconds) {
  if (auto cuts = fixed_cut_points(duration, segment_seconds)) return cuts->size() + 1;
  const double parts = std::ceil(duration / segment_seconds);
  if (!(parts > 0)) return 0;
  if (parts >= static_cast<double>(std::numeric_limits<std::size_t>::max())) {
    return std::numeric_limits<std::size_t>::max();
  }
  return static_cast<std::size_t>(parts);
}

SegmentPlan fixed_duration_plan(double duration, double segment_seconds, ProcessingMode mode, bool constant_bitrate) {
  return SegmentPlan{fixed_cut_points(duration, segment_seconds), segment_seconds, mode, constant_bitrate};
}

Engine auxiliary_engine(const Engine& engine) {
  Engine quiet = engine;
  if (quiet.control) quiet.control->progress = nullptr;
  return quiet;
}

Result<void> restate_flac_headers(const Engine& engine, const std::vector<fs::path>& files) {
  const Engine quiet = auxiliary_engine(engine);
  for (const auto& file : files) {
    auto ext = file_extension(file);
    if (!ext || *ext != "flac") continue;
    fs::path rewritten = file;
    rewritten += ".tmp";
    auto run = run_ffmpeg(quiet, {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", ffmpeg_file_arg(file),
                                  "-map", "0", "-c", "copy", "-c:a", "flac", "-f", "flac",
                                  ffmpeg_file_arg(rewritten)});
    if (!run) {
      std::error_code ec;
      fs::remove(rewritten, ec);
      return std::move(run).error();
    }
    std::error_code ec;
    fs::rename(rewritten, file, ec);
    if (ec) return Error::from_error_code(ec).with_code(ErrorCode::OutputFailed).context("cannot replace output: " + display(file));
  }
  return ok();
}

std::optional<fs::path> listed_part(std::string_view line, const fs::path& staging) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // The segmenter lists the file names it wrote from the "segment-%03d"
  // pattern; progress lines are "key=value".
  if (!line.starts_with("segment-") || line.find_first_of("/=") != std::string_view::npos) return std::nullopt;
  return staging / std::string(line);
}

Result<SegmentPlan> keyframe_plan(const Engine& engine, const fs::path& input, const ProbeOutput& probe,
                                  const SegmentPlan& plan) {
  if (plan.mode != ProcessingMode::Fast || !probe.video() || plan.keyframe_cuts) return plan;
  auto duration = probe.duration();
  if (!duration) return std::move(duration).error();
  SegmentPlan moved = plan;
  if (!moved.keyframes) {
    auto keys = read_clean_keyframes(auxiliary_engine(engine), input, probe);
    if (!keys) return std::move(keys).error();
    moved.keyframes = std::move(*keys);
  }
  std::vector<double> requested;
  if (plan.cut_points) {
    requested = *plan.cut_points;
  } else if (plan.segment_duration > 0) {
    for (double t = plan.segment_duration; t < *duration; t += plan.segment_duration) requested.push_back(t);
  }
  auto cuts = clean_cut_times(requested, *moved.keyframes);
  // Too many cuts for one command line: the segmenter's own period.
  if (static_cast<double>(cuts.size()) > kMaxListedCuts) return plan;
  // No key frame can start a part: one part, which the checks then refuse.
  if (cuts.empty()) cuts.push_back(*duration + 1);
  moved.cut_points = std::move(cuts);
  moved.keyframe_cuts = true;
  return moved;
}

Result<OperationReport> run_segment(const Engine& engine, const fs::path& input, const ProbeOutput& probe,
                                    const fs::path& staging, const SegmentPlan& requested_plan,
                                    const PartReady& ready) {
  auto out = segment_output(input, probe, requested_plan.mode);
  if (!out) return std::move(out).error();
  auto moved = keyframe_plan(engine, input, probe, requested_plan);
  if (!moved) return std::move(moved).error();
  const SegmentPlan& plan = *moved;
  auto args = segment_args(input, probe, staging, plan);
  if (!args) return std::move(args).error();

  // The segmenter writes the cover into the first part only and no chapters
  // at all: every part gets the input's cover and the chapters of its span.
  const auto& sel = out->selection;
  const bool chapters = sel.chapters && !probe.chapters.empty();
  const bool dressed = sel.cover || chapters;
  const bool restated = plan.mode == ProcessingMode::Fast && out->extension == "flac";
  // The segmenter names each part in its segment list on standard output
  // once it has closed it. A part is final then, or once its own rewrites
  // (the FLAC header, the cover) are done, which happens right there while
  // the segmenter writes the next part. Chapters need the lengths of all
  // parts before, so those parts are dressed after the run.
  const bool announce = ready && !chapters;
  if (announce) {
    args->insert(args->end() - 1, {"-segment_list", "pipe:1", "-segment_list_type", "flat"});
  }
  const Engine quiet = auxiliary_engine(engine);
  std::optional<Error> rewrite_failed;  // the first part whose rewrite failed; later parts are left alone
  auto on_line = [&](std::string_view line) {
    if (rewrite_failed) return;
    auto part = listed_part(line, staging);
    if (!part) return;
    Result<void> rewritten = ok();
    if (restated) rewritten = restate_flac_headers(engine, {*part});
    if (rewritten && sel.cover) rewritten = dress_output(quiet, *part, sel.streams.size(), input, sel.cover, {});
    if (!rewritten) {
      rewrite_failed = std::move(rewritten).error();
      return;
    }
    ready(*part);
  };
  auto run = announce ? run_ffmpeg(engine, *args, on_line) : run_ffmpeg(engine, *args);
  if (!run) return std::move(run).error();
  if (rewrite_failed) return std::move(*rewrite_failed);
  if (announce) return OperationReport{sel.dropped};

  if (restated) {
    auto files = collect_media_files(staging);
    if (!files) return std::move(files).error();
    TOVALIN_TRY(restate_flac_headers(engine, *files));
  }
  if (dressed) {
    auto files = collect_media_files(staging);
    if (!files) return std::move(files).error();
    double start = 0;
    for (const auto& file : *files) {
      double end = start;
      if (chapters) {
        auto part = engine::probe(quiet, file);
        if (!part) return std::move(part).error();
        auto d = part->duration();
        if (!d) return std::move(d).error();
        end = start + *d;
      }
      const auto part_chapters = chapters ? chapters_within(probe.chapters, start, end) : std::vector<ChapterInfo>{};
      TOVALIN_TRY(dress_output(quiet, file, sel.streams.size(), input, sel.cover, part_chapters));
      start = end;
    }
  }
  if (ready) {
    auto files = collect_media_files(staging);
    if (!files) return std::move(files).error();
    for (const auto& f : *files) ready(f);
  }
  return OperationReport{sel.dropped};
}

Result<StagedOutputs> split_time(const Engine& engine, const fs::path& input, const fs::path& output,
                                 ProcessingMode mode, double segment_seconds) {
  if (!std::isfinite(segment_seconds) || !(segment_seconds > 0)) {
    return Error(ErrorCode::InvalidOptions, "segment duration must be greater than zero");
  }
  auto input_probe = probe(engine, input);
  if (!input_probe) return std::move(input_probe).error();
  auto duration = input_probe->duration();
  if (!duration) return std::move(duration).error();
  if (segment_seconds >= *duration) return Error(ErrorCode::InvalidOptions, "segment duration must be shorter than the input");
  if (mode == ProcessingMode::Exact) return split_time_exact(engine, input, output, segment_seconds);
  TOVALIN_TRY(check_not_truncated(engine, input, *input_probe));

  const ProbeOutput& info = *input_probe;
  auto moved = keyframe_plan(engine, input, info, fixed_duration_plan(*duration, segment_seconds, mode, false));
  if (!moved) return std::move(moved).error();
  const SegmentPlan& plan = *moved;
  if (plan.keyframes && plan.cut_points) {
    // The key frames cannot give the parts the check requires: refused
    // before any work, as the check would refuse it after.
    const auto parts = static_cast<std::size_t>(
        std::count_if(plan.cut_points->begin(), plan.cut_points->end(), [&](double t) { return t < *duration; }) + 1);
    if (auto count = check_fixed_time_count(*duration, segment_seconds, parts); !count) {
      return fixed_time_error(std::move(count).error(), true);
    }
  }
  OperationReport report;
  // Each part is checked as soon as it is final, while the segmenter writes
  // the next one.
  PipelinedValidation checks(engine_io(engine), info, std::nullopt, validation_workers());
  StagedOperation operation;
  operation.task = "split-time";
  operation.output = output;
  operation.stage = [&](const fs::path& staging) -> Result<std::optional<std::uint64_t>> {
    auto segmented = run_segment(engine, input, info, staging, plan, [&checks](const fs::path& part) { checks.add(part); });
    if (!segmented) {
      // No check may still read the parts when the staging folder goes.
      checks.reset();
      return std::move(segmented).error();
    }
    report = std::move(*segmented);
    return std::optional<std::uint64_t>();
  };
  operation.validate = [&](const fs::path&, const std::vector<fs::path>& files) {
    return checks.finish(files, FixedTime{segment_seconds, mode});
  };
  auto outputs = run_staged(engine, operation);
  if (outputs) outputs->dropped = std::move(report.dropped);
  return outputs;
}

}  // namespace tovalin::engine
