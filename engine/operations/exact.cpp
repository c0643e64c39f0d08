/*
 * Splits media at exact frames while re-encoding as little as it can. Audio inputs are cut at the
 * packet, and PCM audio is written again in its own sample format. H.264 video is planned into
 * parts made of pieces, each either copied from the source or re-encoded with libx264 to match it.
 * read_exact_index lists the video's packets and IDR times, plan_exact_parts turns them and the
 * cuts into parts, write_part builds each part in a work folder inside staging, and validate
 * recounts frames and decodes across every joint before run_staged publishes. Copied and
 * re-encoded pieces carry different parameter sets, so the joined MP4's avcC box is rewritten in
 * place to hold all of them. split_size_exact reruns split_exact with shorter parts while the
 * largest part is over the byte limit.
 */
#include "engine/operations/exact.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "engine/operations/segment.hpp"
#include "engine/operations/streams.hpp"
#include "engine/output/validator.hpp"
#include "engine/probe/truncation.hpp"
#include "engine/process/runner.hpp"

namespace tovalin::engine {
namespace fs = std::filesystem;

namespace {

// Every exact-mode refusal carries ErrorCode::ExactUnsupported and a message that starts with the
// EXACT_UNSUPPORTED tag and points the user at compatible mode.
Error unsupported(const std::string& why) {
  return Error(ErrorCode::ExactUnsupported, "EXACT_UNSUPPORTED: " + why + "; use compatible mode");
}

// The extension without its dot, with only ASCII letters lowered, so the result does not depend on
// the locale. For example "Clip.MKV" gives "mkv", and a name with no extension gives an empty
// string.
std::string lower_extension(const fs::path& p) {
  std::string ext = p.extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return ext;
}

// Runs ffprobe with the engine's cancellation; standard output on success.
Result<std::string> run_ffprobe_text(const Engine& engine, std::vector<std::string> args) {
  RunOptions options;
  options.name = "ffprobe";
  if (engine.control) options.cancelled = engine.control->cancelled;
  // Each runner outcome maps to one result. A runner failure is passed on, a launch failure names
  // the ffprobe binary, a cancellation becomes the shared cancelled error, and a non-zero exit
  // becomes an exit error. Only a clean exit yields the captured standard output.
  auto end = run_process(engine.ffprobe, std::move(args), options);
  if (!end) return std::move(end).error();
  if (auto* failed = std::get_if<LaunchFailed>(&*end)) return launch_error(engine.ffprobe, std::move(failed->error));
  if (std::holds_alternative<RunCancelled>(*end)) return cancelled_error();
  auto& exited = std::get<RunExited>(*end);
  if (!exited.status.success()) return exit_error("ffprobe", exited);
  return std::move(exited.stdout_bytes);
}

std::string stream_arg(const ProbeOutput& probe, const StreamInfo& s) {
  // The input-wide stream index as a map specifier on the first input, such as "0:2" for the third
  // stream.
  return "0:" + std::to_string(probe.stream_index(s));
}

// The MP4 time scale FFmpeg gives a stream copied with this time base, which
// the re-encoded pieces take too so that joining them rescales nothing.
std::string mp4_timescale(const StreamInfo& video) {
  // Only a time base of the form 1/N is used; any other form, an unparsable N or a non-positive N
  // falls back to 90000. Small denominators are doubled until they reach 10000: 1/25 goes 25, 50,
  // … 12800, 1/1000 becomes 16000, and 1/90000 stays 90000.
  long long den = 90000;
  if (video.time_base) {
    const auto slash = video.time_base->find('/');
    if (slash != std::string::npos && video.time_base->substr(0, slash) == "1") {
      try {
        den = std::stoll(video.time_base->substr(slash + 1));
      } catch (...) {
        den = 90000;
      }
    }
  }
  if (den <= 0) den = 90000;
  while (den < 10000) den *= 2;
  return std::to_string(den);
}

// x264's name for the source's profile.
std::optional<std::string> x264_profile(const std::optional<std::string>& profile) {
  // ffprobe's profile names are mapped to x264's, and "Constrained Baseline" also matches the
  // Baseline test. A profile not listed here, or no profile at all, adds no -profile:v.
  if (!profile) return std::nullopt;
  const std::string& p = *profile;
  if (p.find("Baseline") != std::string::npos) return "baseline";
  if (p == "Main") return "main";
  if (p.starts_with("High 10")) return "high10";
  if (p.starts_with("High 4:2:2")) return "high422";
  if (p.starts_with("High 4:4:4")) return "high444";
  if (p == "High") return "high";
  return std::nullopt;
}

// The encoder arguments of a re-encoded piece: the source's profile, level
// and pixel format (colour properties, sample aspect ratio and timing come
// with the decoded frames), the same picture reordering depth so the pieces'
// decoding times meet those of the copied ones, parameter-set identifiers
// `set_id`, and a quality at least the source's.
std::vector<std::string> h264_piece_args(const StreamInfo& video, int reorder_depth, unsigned set_id) {
  std::vector<std::string> args = {"-c:v", "libx264", "-preset", "fast", "-crf", "14"};
  if (auto profile = x264_profile(video.profile)) args.insert(args.end(), {"-profile:v", *profile});
  if (video.level && *video.level > 0) {
    // The level arrives as ten times the level number, so 31 becomes "3.1" and 40 becomes "4.0".
    // Level 9 is written as "1b".
    args.insert(args.end(), {"-level:v", *video.level == 9 ? "1b" : fmt::format("{}.{}", *video.level / 10, *video.level % 10)});
  }
  if (video.pix_fmt) args.insert(args.end(), {"-pix_fmt", *video.pix_fmt});
  // sps-id gives the re-encoded pieces' parameter sets the identifier `set_id`, which write_part
  // picks outside those used by the copied pieces.
  std::string params = fmt::format("sps-id={}", set_id);
  // The reorder depth picks the B-frame settings: none for depth 0, two B-frames without a pyramid
  // for depth 1, and three with a normal pyramid for depth 2 and above. read_exact_index refuses
  // depths above 2.
  if (reorder_depth <= 0) {
    params += ":bframes=0";
  } else if (reorder_depth == 1) {
    params += ":bframes=2:b-pyramid=none";
  } else {
    params += ":bframes=3:b-pyramid=normal";
  }
  args.insert(args.end(), {"-x264-params", params});
  return args;
}

// Half the length of one packet of the first audio stream: the farthest the
// audio's first packet may lie from the video's cut.
double half_audio_packet(const ProbeOutput& probe) {
  // Only the first audio stream counts. With no audio, or a missing or unparsable sample rate, the
  // result is 0 and the video is not shifted. At 48000 Hz, AAC's 1024 samples give about 0.0107 s.
  // Opus always gives 0.01 s whatever rate is reported.
  const StreamInfo* a = probe.audio();
  if (!a || !a->sample_rate) return 0;
  double rate = 0;
  try {
    rate = std::stod(*a->sample_rate);
  } catch (...) {
    return 0;
  }
  if (!(rate > 0)) return 0;
  const std::string codec = a->codec_name.value_or("");
  double samples = 1024;
  if (codec == "mp3" || codec == "mp2") samples = 1152;
  if (codec == "ac3" || codec == "eac3") samples = 1536;
  if (codec == "opus") samples = 960 * rate / 48000;
  return samples / rate / 2;
}

// The path goes inside single quotes, and each quote within it becomes '\'' (close, escaped quote,
// reopen). So a/it's.mp4 is written 'a/it'\''s.mp4'.
std::string concat_quote(const fs::path& p) {
  std::string out = "'";
  for (char c : ffmpeg_file_arg(p)) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

void report_progress(const Engine& engine, double seconds) {
  // Progress goes out only when a control with a set callback is attached. The value is seconds of
  // source covered so far.
  if (engine.control && engine.control->progress && *engine.control->progress) (*engine.control->progress)(seconds);
}

// The leading arguments every run shares: no banner, only errors logged, no reading of standard
// input, and -y so a run overwrites a file already in the work folder.
const std::vector<std::string> kQuiet = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};

std::vector<std::string> with_quiet(std::initializer_list<std::string> rest) {
  std::vector<std::string> args = kQuiet;
  args.insert(args.end(), rest);
  return args;
}

// Everything write_part needs about one exact split, built once in split_exact. Its references
// point into split_exact's locals and must not outlive that call.
struct ExactJob {
  const Engine& engine;  // without progress
  fs::path input;
  const ProbeOutput& probe;
  const StreamInfo& video;
  const ExactIndex& index;
  std::string extension;
  StreamSelection selection;
  double origin = 0;
  // Half an audio packet. Each part's video is delayed by this much, and the other streams are cut
  // this much earlier.
  double audio_slack = 0;
};

// One part: its pieces written, joined, given the header holding every
// piece's parameter sets, then muxed with the other streams cut once.
Result<void> write_part(const ExactJob& job, const ExactPart& part, std::optional<double> part_end,
                        std::size_t number, const fs::path& work, const fs::path& out) {
  const std::string video_map = stream_arg(job.probe, job.video);
  // Piece j of part `number` goes to its own file pN-j.mp4, in the order of part.pieces, and the
  // concat list below follows that order.
  std::vector<fs::path> piece_files;
  for (std::size_t j = 0; j < part.pieces.size(); ++j) {
    piece_files.push_back(work / fmt::format("p{}-{}.mp4", number, j));
  }
  // Every run seeks a hair before the piece's first frame: a frame earlier
  // lies a whole frame before it.
  auto seek_to = [&](const ExactPiece& p) { return ffmpeg_seconds(std::max(p.start - 0.001, 0.0)); };
  // Copied pieces are written first because their parameter sets decide which identifier the
  // re-encoded pieces may use. `sets` gathers every piece's SPS and PPS for the joined header, and
  // `used_ids` holds the identifiers of the copied ones.
  AvcParameterSets sets;
  std::set<unsigned> used_ids;
  for (std::size_t j = 0; j < part.pieces.size(); ++j) {
    const auto& p = part.pieces[j];
    if (p.kind != PieceKind::Copy) continue;
    // A copied piece is a stream copy of exactly p.frames video frames from the seek point.
    // -copypriorss 0 keeps out what lies before the seek.
    auto args = with_quiet({"-ss", seek_to(p), "-i", ffmpeg_file_arg(job.input), "-map", video_map, "-c", "copy",
                            "-copypriorss", "0", "-frames:v", std::to_string(p.frames), "-f", "mp4",
                            ffmpeg_file_arg(piece_files[j])});
    auto run = run_ffmpeg(job.engine, args);
    if (!run) return std::move(run).error();
    auto own = read_avc_parameter_sets(piece_files[j]);
    if (!own) return std::move(own).error();
    for (const auto& s : own->sps) {
      // A set whose identifier cannot be read is still kept in `sets` but reserves no identifier.
      if (auto id = parameter_set_id(s, true)) used_ids.insert(*id);
      sets.sps.push_back(s);
    }
    for (const auto& s : own->pps) {
      if (auto id = parameter_set_id(s, false)) used_ids.insert(*id);
      sets.pps.push_back(s);
    }
  }
  // The smallest identifier no copied piece uses: if they use 0 and 1, the re-encoded pieces get
  // 2. SPS identifiers run from 0 to 31, so past 31 there is nothing left to pick.
  unsigned set_id = 0;
  while (used_ids.count(set_id)) ++set_id;
  if (set_id > 31) return unsupported("the source uses every parameter-set identifier");
  const auto encoder = h264_piece_args(job.video, job.index.reorder_depth, set_id);
  const std::string timescale = mp4_timescale(job.video);
  for (std::size_t j = 0; j < part.pieces.size(); ++j) {
    const auto& p = part.pieces[j];
    if (p.kind != PieceKind::Encode) continue;
    // A re-encoded piece decodes from the seek point, keeps only the video, and stops after the
    // piece's frame count.
    auto args = with_quiet({"-ss", seek_to(p), "-i", ffmpeg_file_arg(job.input), "-map", video_map, "-an", "-sn",
                            "-dn", "-frames:v", std::to_string(p.frames)});
    args.insert(args.end(), encoder.begin(), encoder.end());
    // Each frame keeps its own time, in the source's time base (a variable
    // frame rate is not rounded onto a grid).
    args.insert(args.end(), {"-fps_mode", "passthrough", "-enc_time_base:v", "-1", "-video_track_timescale", timescale, "-f", "mp4",
                             ffmpeg_file_arg(piece_files[j])});
    auto run = run_ffmpeg(job.engine, args);
    if (!run) return std::move(run).error();
    // The re-encoded pieces' sets are appended with no identifier bookkeeping.
    // add_avc_parameter_sets later refuses the header if two different sets share an identifier.
    auto own = read_avc_parameter_sets(piece_files[j]);
    if (!own) return std::move(own).error();
    sets.sps.insert(sets.sps.end(), own->sps.begin(), own->sps.end());
    sets.pps.insert(sets.pps.end(), own->pps.begin(), own->pps.end());
  }

  // The pieces in a row, each lasting exactly its frames.
  const fs::path list = work / fmt::format("p{}.ffconcat", number);
  const fs::path video = work / fmt::format("p{}-video.mp4", number);
  {
    std::ofstream f(list, std::ios::binary);
    f << "ffconcat version 1.0\n";
    for (std::size_t j = 0; j < part.pieces.size(); ++j) {
      f << "file " << concat_quote(piece_files[j]) << "\n" << "duration " << ffmpeg_seconds(part.pieces[j].duration) << "\n";
    }
    // One check after all entries: a failed open or a failed write leaves the stream in a failed
    // state, and this test catches either.
    if (!f) return Error(ErrorCode::OutputFailed, "cannot write the piece list: " + list.string());
  }
  // No conversion of the packets on the way: the copied ones stay the
  // source's bit for bit (the demuxer would otherwise put the parameter
  // sets in front of each IDR picture).
  auto joined = run_ffmpeg(job.engine, with_quiet({"-f", "concat", "-safe", "0", "-auto_convert", "0", "-i", ffmpeg_file_arg(list), "-map",
                                                   "0:v:0", "-c", "copy", "-f", "mp4", ffmpeg_file_arg(video)}));
  if (!joined) return std::move(joined).error();
  // The joined packets were copied without conversion and refer to their parameter sets by
  // identifier. This rewrites the file's avcC box to list the sets of every piece.
  TOVALIN_TRY(add_avc_parameter_sets(video, sets));

  // The other streams, cut once: every packet from the one nearest to the
  // video's first frame up to the one nearest to the next part's. The video
  // moves by the same half packet the audio may start early.
  const double h = job.audio_slack;
  // Input 0 is the joined video delayed by h. Input 1 is the source, seeked to h before the part
  // start, so an audio packet up to half a packet early is kept. For a part at 10 s with h = 0.01,
  // the source is read from 9.99 s and the video starts at 0.01 s.
  std::vector<std::string> args = kQuiet;
  args.insert(args.end(), {"-itsoffset", ffmpeg_seconds(h), "-i", ffmpeg_file_arg(video), "-ss",
                           ffmpeg_seconds(std::max(part.start - h, 0.0))});
  // The last part has no end and runs to the end of the source. Every other part stops after the
  // distance to the next part's start.
  if (part_end) args.insert(args.end(), {"-t", ffmpeg_seconds(*part_end - part.start)});
  args.insert(args.end(), {"-i", ffmpeg_file_arg(job.input), "-map", "0:v:0"});
  std::size_t own_streams = 1;
  // Every selected stream except the source video is copied from input 1. own_streams counts the
  // output's streams (the joined video plus these) for dress_output.
  for (auto index : job.selection.streams) {
    if (index == job.probe.stream_index(job.video)) continue;
    args.insert(args.end(), {"-map", "1:" + std::to_string(index)});
    ++own_streams;
  }
  // Metadata comes from the source and all streams are copied. Chapters are not copied here;
  // dress_output adds trimmed ones below.
  args.insert(args.end(), {"-map_metadata", "1", "-map_chapters", "-1", "-c", "copy", "-copypriorss", "0"});
  // The extension is compared in lower case as fast_extension gave it.
  if (job.extension == "ts" || job.extension == "m2ts" || job.extension == "mts") {
    // A transport stream has no header: every key frame carries the
    // parameter sets of every piece, so decoding may start at any of them.
    args.insert(args.end(), {"-bsf:v", "h264_mp4toannexb,dump_extra=freq=keyframe"});
  }
  args.push_back(ffmpeg_file_arg(out));
  auto muxed = run_ffmpeg(job.engine, args);
  if (!muxed) return std::move(muxed).error();
  // Chapters count only when selected and present. They are trimmed to the part's span, which for
  // the last part ends at its start plus its planned duration.
  const bool chapters = job.selection.chapters && !job.probe.chapters.empty();
  if (job.selection.cover || chapters) {
    const double end = part_end.value_or(part.start + part.duration);
    TOVALIN_TRY(dress_output(job.engine, out, own_streams, job.input, job.selection.cover,
                             chapters ? chapters_within(job.probe.chapters, part.start, end) : std::vector<ChapterInfo>{}));
  }
  return ok();
}

// The checks exact mode adds for one part: its video frame count is the
// planned one, its timestamps strictly increase, and every joint decodes
// without a single error in a window across it.
Result<void> check_exact_part(const Engine& engine, const fs::path& file, const ExactPart& part, double offset,
                                const std::vector<double>& source_joints) {
  // Lists the part's first video stream and parses it with an empty IDR list and 0 as the start,
  // so the times are the part file's own.
  auto listing = run_ffprobe_text(engine, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                           "stream=time_base:packet=pts,dts,duration", "-of", "compact",
                                           ffmpeg_file_arg(file)});
  if (!listing) return std::move(listing).error();
  auto index = parse_exact_index(*listing, {}, 0);
  if (!index) return std::move(index).error();
  const auto fail = [&](const std::string& what) {
    return Error(ErrorCode::ValidationFailed, "exact part " + file.filename().string() + ": " + what);
  };
  // A frame lost or gained at a joint shows up here, before any decoding is run.
  if (index->packets.size() != part.frames) {
    return fail(fmt::format("{} video frames, {} planned", index->packets.size(), part.frames));
  }
  // Decoding times are the listing's order; presentation times must be
  // distinct (strictly increasing once sorted).
  std::vector<double> pts;
  // In a stream with reordering, presentation times are not in packet order, so they are sorted
  // before the check.
  for (const auto& p : index->packets) pts.push_back(p.pts);
  std::sort(pts.begin(), pts.end());
  for (std::size_t k = 1; k < pts.size(); ++k) {
    if (!(pts[k] > pts[k - 1])) return fail("video timestamps do not strictly increase");
  }
  // One decode run for each joint between piece j-1 and piece j. A part made of a single piece has
  // no joint and is not decoded here.
  for (std::size_t j = 1; j < part.pieces.size(); ++j) {
    // The window starts where a decoder may enter cleanly (the piece before
    // starts with an IDR picture, and a copied piece holds the source's),
    // as late as possible before the joint, and ends after it.
    const auto& before = part.pieces[j - 1];
    const double joint_at = part.pieces[j].start;
    // By default decoding starts at the start of the piece before the joint. For a copied piece,
    // the latest source joint inside it that lies at least half a window before the joint moves
    // the entry later, which keeps the decode short.
    double entry = before.start;
    if (before.kind == PieceKind::Copy) {
      for (double t : source_joints) {
        if (t >= before.start && t <= joint_at - kDecodeWindowSeconds / 2) entry = std::max(entry, t);
      }
    }
    // Source times become part-file times: subtract the part start, then add the offset the mux
    // gave the video. A joint at 12.0 s in a part starting at 10.0 s, with offset 0.01, lies at
    // 2.01 s.
    const double joint = joint_at - part.start + offset;
    const double from = entry - part.start + offset;
    // -xerror makes FFmpeg fail on the first decoding error, so a failed run is itself reported as
    // a bad joint.
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-xerror", "-nostdin"};
    // Just past the entry, so the seek lands on that picture and no earlier.
    if (from > 0) args.insert(args.end(), {"-ss", ffmpeg_seconds(from + 0.001)});
    // Decoding runs from the entry through half a window past the joint. With the entry at or
    // before 0 there is no seek, and decoding starts at the file's beginning.
    args.insert(args.end(), {"-i", ffmpeg_file_arg(file), "-t", ffmpeg_seconds(joint - from + kDecodeWindowSeconds / 2),
                             "-map", "0:v:0", "-f", "null", "-"});
    auto run = run_ffmpeg(engine, args);
    if (!run) return fail(fmt::format("the joint at {:.3f} s does not decode: {}", joint, run.error().full_text()));
    // Any line is a decoding error, except the null muxer's notes on the
    // timestamps of the frames it discards (the stream's own timestamps
    // are checked above).
    std::string err;
    std::istringstream lines(run->stderr_bytes);
    for (std::string line; std::getline(lines, line);) {
      // Blank lines and the null muxer's lines are skipped, and every other line on standard error
      // counts as an error.
      if (line.find_first_not_of(" \r") == std::string::npos || line.starts_with("[null @")) continue;
      err += line + "\n";
    }
    if (!err.empty()) return fail(fmt::format("the joint at {:.3f} s decodes with errors: {}", joint, err));
  }
  return ok();
}

}  // namespace

// Audio inputs pass at once. For anything else, the first video stream must be H.264 and the
// extension, in any case, one of the listed containers. A video stream without a codec name is
// reported as "unknown".
Result<void> check_exact_support(const fs::path& input, const ProbeOutput& probe) {
  auto kind = probe.media_kind();
  if (!kind) return std::move(kind).error();
  if (*kind == MediaKind::Audio) return ok();
  const StreamInfo* video = probe.video();
  const std::string codec = video && video->codec_name ? *video->codec_name : "unknown";
  if (codec == "hevc") return unsupported("exact cuts of HEVC video are not available yet");
  if (codec != "h264") return unsupported("exact cuts need H.264 video, not " + codec);
  static const std::vector<std::string> containers = {"mp4", "mov", "m4v", "mkv", "ts", "m2ts", "mts"};
  const std::string ext = lower_extension(input);
  if (std::find(containers.begin(), containers.end(), ext) == containers.end()) {
    return unsupported("exact cuts need an MP4, MOV, M4V, MKV or MPEG-TS file, not " + (ext.empty() ? "this file" : ext));
  }
  return ok();
}

// Combines two passes over the video stream. ffprobe lists each packet's presentation time and
// duration, with the stream's time base and has_b_frames. An FFmpeg stream copy's framecrc lines
// give the times of the IDR packets.
Result<ExactIndex> read_exact_index(const Engine& engine, const fs::path& input, const ProbeOutput& probe) {
  const StreamInfo* video = probe.video();
  if (!video) return Error("input has no video stream");
  const std::string index = std::to_string(probe.stream_index(*video));
  auto listing = run_ffprobe_text(engine, {"-v", "error", "-select_streams", index, "-show_entries",
                                           "stream=time_base,has_b_frames:packet=pts,duration", "-of", "compact",
                                           ffmpeg_file_arg(input)});
  if (!listing) return std::move(listing).error();
  // Only the packets that hold an IDR picture pass the unit filter (the
  // others come out empty and are dropped); nothing is decoded.
  auto idr = run_ffmpeg(auxiliary_engine(engine),
                        {"-hide_banner", "-loglevel", "error", "-nostdin", "-copyts", "-i", ffmpeg_file_arg(input),
                         "-map", "0:" + index, "-c", "copy", "-bsf:v", "filter_units=pass_types=5", "-f", "framecrc",
                         "-"});
  // The IDR pass runs on the auxiliary engine, and -copyts keeps the source's timestamps so they
  // can be matched against the listing. A failed run is reported as unsupported, not as a process
  // error.
  if (!idr) return unsupported("the IDR pictures cannot be read: " + idr.error().full_text());
  auto idr_times = parse_framecrc_times(idr->stdout_bytes);
  if (!idr_times) return std::move(idr_times).error();
  // The probe's start time goes along with both listings, and parse_exact_index matches them.
  auto parsed = parse_exact_index(*listing, *idr_times, probe.start_seconds());
  if (!parsed) return parsed;
  // h264_piece_args has settings for reorder depths up to 2 only. The re-encoded pieces of a
  // deeper source could not match the copied ones.
  if (parsed->reorder_depth > 2) {
    return unsupported(fmt::format("the video reorders {} pictures deep; its re-encoded frames cannot match",
                                   parsed->reorder_depth));
  }
  return parsed;
}

// Planning alone, with nothing written: the support check, the index, then plan_exact_parts with
// the cuts as given.
Result<std::vector<ExactPart>> plan_exact(const Engine& engine, const fs::path& input, const ProbeOutput& probe,
                                          const std::vector<double>& cuts) {
  TOVALIN_TRY(check_exact_support(input, probe));
  auto index = read_exact_index(engine, input, probe);
  if (!index) return std::move(index).error();
  return plan_exact_parts(*index, cuts);
}

namespace {

// `stage`, then the size of every part it wrote held against the limit.
decltype(StagedOperation::stage) within_limit(decltype(StagedOperation::stage) stage, ExactSizeLimit& limit) {
  // Runs the wrapped stage first and passes its failure through unchanged. It then records the
  // largest regular file directly inside staging in limit.largest, skipping sizes it cannot read.
  // The caller reads that value after the operation fails. The limit is captured by reference, so
  // it must outlive the staged run.
  return [stage = std::move(stage), &limit](const fs::path& staging) -> Result<std::optional<std::uint64_t>> {
    auto staged = stage(staging);
    if (!staged) return staged;
    // Reset on each run, so every attempt reports its own largest part.
    limit.largest = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(staging, ec)) {
      std::error_code size_ec;
      if (!entry.is_regular_file(size_ec)) continue;
      const auto size = entry.file_size(size_ec);
      if (!size_ec) limit.largest = std::max<std::uint64_t>(limit.largest, size);
    }
    if (ec) return Error::from_error_code(ec).with_code(ErrorCode::OutputFailed).context("cannot list " + staging.string());
    // Failing here, inside stage, makes run_staged leave nothing behind, so an oversized attempt
    // publishes nothing.
    if (limit.largest > limit.bytes) {
      return Error(ErrorCode::OutputSizeExceeded,
                   fmt::format("OUTPUT_SIZE_EXCEEDED: largest exact part {} bytes exceeds the limit of {} bytes",
                               limit.largest, limit.bytes));
    }
    return staged;
  };
}

}  // namespace

// Only split_size_exact passes a limit. Its bytes then also go to validate_split as the byte
// limit.
Result<StagedOutputs> split_exact(const Engine& engine, const fs::path& input, const fs::path& output,
                                  const std::vector<double>& cuts, const std::string& task, ExactSizeLimit* limit) {
  const std::optional<std::uint64_t> byte_limit = limit ? std::optional<std::uint64_t>(limit->bytes) : std::nullopt;
  auto input_probe = probe(engine, input);
  if (!input_probe) return std::move(input_probe).error();
  const ProbeOutput& info = *input_probe;
  auto kind = info.media_kind();
  if (!kind) return std::move(kind).error();
  TOVALIN_TRY(check_exact_support(input, info));
  // The input checks run before the cuts are examined, so an unsupported or truncated file is
  // refused even with an empty cut list.
  TOVALIN_TRY(check_not_truncated(engine, input, info));
  if (cuts.empty()) return Error(ErrorCode::InvalidOptions, "an exact split needs at least one cut");

  if (*kind == MediaKind::Audio) {
    // Audio packets are independent: the fast mode's cuts at the packet are
    // as exact as audio gets without re-encoding.
    const SegmentPlan plan{cuts, 0, ProcessingMode::Fast, false};
    OperationReport report;
    StagedOperation operation;
    operation.task = task;
    operation.output = output;
    const StreamInfo* audio = info.audio();
    const std::string codec = audio && audio->codec_name ? *audio->codec_name : "";
    operation.stage = [&](const fs::path& staging) -> Result<std::optional<std::uint64_t>> {
      if (codec.starts_with("pcm_")) {
        // PCM samples stand alone: each part is cut at the sample, decoded
        // and written again in the same sample format, which changes no bit.
        auto ext = fast_extension(input, MediaKind::Audio);
        if (!ext) return std::move(ext).error();
        const auto sel = select_streams(info, StreamOperation::Split, ProcessingMode::Fast, *ext);
        // Part i runs from cut i-1 (or 0) to cut i, and the last part has no -t, so it runs to the
        // end. Two cuts give three files: 0 to c0, c0 to c1, and c1 to the end.
        for (std::size_t i = 0; i <= cuts.size(); ++i) {
          const double from = i == 0 ? 0 : cuts[i - 1];
          std::vector<std::string> args = kQuiet;
          if (from > 0) args.insert(args.end(), {"-ss", ffmpeg_seconds(from)});
          args.insert(args.end(), {"-i", ffmpeg_file_arg(input)});
          if (i < cuts.size()) args.insert(args.end(), {"-t", ffmpeg_seconds(cuts[i] - from)});
          const auto maps = sel.map_args();
          args.insert(args.end(), maps.begin(), maps.end());
          // -c copy applies to every mapped stream. -c:a then names the source's own PCM codec, so
          // the audio is decoded and written again in the same sample format.
          args.insert(args.end(), {"-c", "copy", "-c:a", codec,
                                   ffmpeg_file_arg(staging / fmt::format("segment-{:03d}.{}", i, *ext))});
          auto run = run_ffmpeg(auxiliary_engine(engine), args);
          if (!run) return std::move(run).error();
          // Reports the end of the part just written; for the last part, whose end is not known
          // here, it reports the part's start.
          report_progress(engine, i < cuts.size() ? cuts[i] : from);
        }
        // The PCM path fills `dropped` from its own selection. The other path takes the whole
        // report from run_segment.
        report.dropped = sel.dropped;
        return std::optional<std::uint64_t>();
      }
      auto segmented = run_segment(engine, input, info, staging, plan);
      if (!segmented) return std::move(segmented).error();
      report = std::move(*segmented);
      return std::optional<std::uint64_t>();
    };
    operation.validate = [&](const fs::path&, const std::vector<fs::path>& files) {
      return validate_split(engine, info, files, byte_limit, CutPoints{cuts});
    };
    // The wrapping comes after stage is set, so the wrapper holds the real stage.
    if (limit) operation.stage = within_limit(std::move(operation.stage), *limit);
    auto outputs = run_staged(engine, operation);
    // `dropped` is filled in only on success. A failed run returns its error without it.
    if (outputs) outputs->dropped = std::move(report.dropped);
    return outputs;
  }

  // From here on the input has video. The FFmpeg work runs on the auxiliary engine, while progress
  // goes through `engine` after each part.
  const Engine quiet = auxiliary_engine(engine);
  auto index = read_exact_index(quiet, input, info);
  if (!index) return std::move(index).error();
  auto parts = plan_exact_parts(*index, cuts);
  if (!parts) return std::move(parts).error();
  auto ext = fast_extension(input, MediaKind::Video);
  if (!ext) return std::move(ext).error();
  const StreamInfo& video = *info.video();
  // The streams are selected with the fast mode's rules for the output extension. job.extension
  // also decides whether write_part adds the transport-stream filter.
  ExactJob job{quiet, input, info, video, *index, *ext, select_streams(info, StreamOperation::Split, ProcessingMode::Fast, *ext),
               info.start_seconds(), half_audio_packet(info)};

  StagedOperation operation;
  operation.task = task;
  operation.output = output;
  operation.stage = [&](const fs::path& staging) -> Result<std::optional<std::uint64_t>> {
    // Pieces go to a dot-named folder inside staging, which is removed after the last part, so
    // only the segment files remain to be listed and published.
    const fs::path work = staging / ".exact-pieces";
    std::error_code ec;
    fs::create_directories(work, ec);
    if (ec) return Error::from_error_code(ec).with_code(ErrorCode::OutputFailed).context("cannot create " + work.string());
    for (std::size_t i = 0; i < parts->size(); ++i) {
      const auto& part = (*parts)[i];
      // Each part ends where the next one starts, and the last part has no end.
      const std::optional<double> end =
          i + 1 < parts->size() ? std::optional<double>((*parts)[i + 1].start) : std::nullopt;
      const fs::path out = staging / fmt::format("segment-{:03d}.{}", i, job.extension);
      TOVALIN_TRY(write_part(job, part, end, i, work, out));
      report_progress(engine, part.start + part.duration);
    }
    fs::remove_all(work, ec);
    return std::optional<std::uint64_t>();
  };
  // The source times of the packets that joint_positions picks from the index. check_exact_part
  // uses them as decoding entry points inside copied pieces.
  std::vector<double> source_joints;
  for (auto k : joint_positions(*index)) source_joints.push_back(index->packets[k].pts);
  operation.validate = [&](const fs::path&, const std::vector<fs::path>& files) -> Result<ValidationReport> {
    auto report = validate_split(engine, info, files, byte_limit, CutPoints{cuts});
    if (!report) return report;
    // The generic checks run first. Exact mode then needs one file per planned part, because files
    // are matched to parts by position.
    if (files.size() != parts->size()) {
      return Error(ErrorCode::ValidationFailed,
                   fmt::format("split output-count mismatch: expected={} actual={}", parts->size(), files.size()));
    }
    // The frames the parts hold, counted, say where each part starts in
    // the source: within one frame of the time asked for.
    std::vector<double> shown;
    // The k-th entry of the sorted times is the time of the k-th shown frame, so the number of
    // frames in earlier parts indexes the start of the next part.
    for (const auto& p : index->packets) shown.push_back(p.pts);
    std::sort(shown.begin(), shown.end());
    std::size_t frames_before = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (i > 0) {
        if (frames_before >= shown.size()) {
          return Error(ErrorCode::ValidationFailed, "exact parts hold more frames than the source");
        }
        const double start = shown[frames_before];
        // The tolerance is one frame: the larger of the gaps to the next and to the previous
        // frame. At 25 fps, a cut at 10.00 s accepts a part starting at 10.04 s but not one at
        // 10.05 s.
        const double frame = std::max(frames_before + 1 < shown.size() ? shown[frames_before + 1] - start : 0.0,
                                      start - shown[frames_before - 1]);
        if (std::abs(start - cuts[i - 1]) > frame + 1e-6) {
          return Error(ErrorCode::ValidationFailed,
                       fmt::format("exact part {} starts at {:.3f}s, asked for {:.3f}s", files[i].filename().string(),
                                   start, cuts[i - 1]));
        }
      }
      // The offset is the job's audio slack, matching the delay write_part gave each part's video.
      auto checked = check_exact_part(quiet, files[i], (*parts)[i], job.audio_slack, source_joints);
      if (!checked) return std::move(checked).error();
      // The count advances by the planned frames, which check_exact_part has just confirmed are
      // the frames the part holds.
      frames_before += (*parts)[i].frames;
    }
    return report;
  };
  if (limit) operation.stage = within_limit(std::move(operation.stage), *limit);
  return run_staged(engine, operation);
}

Result<StagedOutputs> split_time_exact(const Engine& engine, const fs::path& input, const fs::path& output,
                                       double segment_seconds) {
  // A duration that is not finite, zero or negative is refused, and so is one no shorter than the
  // input. A missing result from fixed_cut_points is reported as the 10000-part limit.
  if (!std::isfinite(segment_seconds) || !(segment_seconds > 0)) {
    return Error(ErrorCode::InvalidOptions, "segment duration must be greater than zero");
  }
  auto input_probe = probe(engine, input);
  if (!input_probe) return std::move(input_probe).error();
  auto duration = input_probe->duration();
  if (!duration) return std::move(duration).error();
  if (segment_seconds >= *duration) {
    return Error(ErrorCode::InvalidOptions, "segment duration must be shorter than the input");
  }
  auto cuts = fixed_cut_points(*duration, segment_seconds);
  if (!cuts) return Error(ErrorCode::InvalidOptions, "an exact split makes at most 10000 parts");
  return split_exact(engine, input, output, *cuts, "split-time");
}

Result<StagedOutputs> split_size_exact(const Engine& engine, const fs::path& input, const fs::path& output,
                                       std::uint64_t byte_limit) {
  auto input_probe = probe(engine, input);
  if (!input_probe) return std::move(input_probe).error();
  auto duration = input_probe->duration();
  if (!duration) return std::move(duration).error();
  auto size = input_probe->size();
  if (!size) return std::move(size).error();
  // The byte limit must be below the input's size; otherwise there is nothing to split.
  if (byte_limit >= *size) return Error(ErrorCode::InvalidOptions, "input is already within the requested byte limit");
  // The fast mode's model: the parts keep the source's bytes per second,
  // with a margin for the re-encoded frames and the containers.
  const double margin = std::max(std::ceil(static_cast<double>(byte_limit) * 0.07), 524288.0);
  const double budget = static_cast<double>(byte_limit) - margin;
  if (!(budget > 32768)) return Error(ErrorCode::InvalidOptions, "byte limit leaves no room after the required safety margin");
  double seconds = budget / (static_cast<double>(*size) / *duration);
  std::optional<std::uint64_t> previous;
  // Up to four attempts. After an oversized attempt, the part length is scaled by 0.92 times the
  // limit over the largest part: a largest part of 11,000,000 bytes turns 9.3 s into about 7.78 s.
  for (int attempt = 1; attempt <= 4; ++attempt) {
    if (seconds < 0.1) return Error(ErrorCode::InvalidOptions, "byte limit cannot be satisfied with a playable segment");
    // A part as long as the input would give no cut, so the length is halved instead.
    if (seconds >= *duration) seconds = *duration / 2;
    auto cuts = fixed_cut_points(*duration, seconds);
    if (!cuts) return Error(ErrorCode::InvalidOptions, "an exact split makes at most 10000 parts");
    // An attempt whose parts come out too big is refused before anything is
    // published; the parts shrink and the split runs again.
    ExactSizeLimit limit{byte_limit, 0};
    auto outputs = split_exact(engine, input, output, *cuts, "split-size", &limit);
    if (outputs) {
      outputs->attempts = attempt;
      return outputs;
    }
    // Any other failure ends the retries with that error. So does a size error raised while
    // limit.largest is within the limit.
    if (outputs.error().code() != ErrorCode::OutputSizeExceeded || limit.largest <= byte_limit) return outputs;
    const std::uint64_t largest = limit.largest;
    // Retries must make progress. A largest part no smaller than the previous attempt's ends the
    // split.
    if (previous && largest >= *previous) {
      return Error(ErrorCode::OutputSizeExceeded,
                   fmt::format("FAST_SPLIT_GOP_TOO_LARGE: retries did not reduce the largest segment below {} bytes",
                               byte_limit));
    }
    previous = largest;
    seconds *= 0.92 * static_cast<double>(byte_limit) / static_cast<double>(largest);
  }
  return Error(ErrorCode::OutputSizeExceeded, "OUTPUT_SIZE_EXCEEDED: size split did not converge after 4 attempts");
}

// ---- parameter sets in the MP4 header ------------------------------------

namespace {

// Reads 32 bits in big-endian order at `at`; the caller must provide four bytes there.
std::uint32_t be32(const std::string& d, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(d[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 3]));
}

// Writes 32 bits in big-endian order over existing bytes; the string does not grow.
void put32(std::string& d, std::size_t at, std::uint32_t v) {
  d[at] = static_cast<char>(v >> 24);
  d[at + 1] = static_cast<char>(v >> 16);
  d[at + 2] = static_cast<char>(v >> 8);
  d[at + 3] = static_cast<char>(v);
}

Error header_error(const fs::path& mp4, const std::string& what) {
  return Error(ErrorCode::ProcessFailed, "cannot read the video header of " + mp4.string() + ": " + what);
}

// The top-level movie box: its offset and bytes. It must be the file's last box.
Result<std::pair<std::uint64_t, std::string>> read_movie_box(const fs::path& mp4) {
  // Walks the top-level boxes by their size fields. A size of 1 means a 64-bit size follows the
  // type, and 0 means the box runs to the end of the file.
  std::ifstream f(mp4, std::ios::binary);
  if (!f) return header_error(mp4, "cannot open");
  std::error_code ec;
  const std::uint64_t size = fs::file_size(mp4, ec);
  std::uint64_t at = 0;
  while (at + 8 <= size) {
    std::string head(16, '\0');
    f.seekg(static_cast<std::streamoff>(at));
    f.read(head.data(), 16);
    std::uint64_t box = be32(head, 0);
    const std::string type = head.substr(4, 4);
    if (box == 1) box = (static_cast<std::uint64_t>(be32(head, 8)) << 32) | be32(head, 12);
    if (box == 0) box = size - at;
    // A box shorter than its own header, or one reaching past the file end, stops the walk. This
    // also prevents a zero-length step that would never advance.
    if (box < 8 || at + box > size) return header_error(mp4, "a damaged box");
    if (type == "moov") {
      // The box must end at the file end because add_avc_parameter_sets truncates the file at its
      // offset and appends the rebuilt box. Anything after it would be lost, and nothing before it
      // moves.
      if (at + box != size) return header_error(mp4, "the movie box is not at the end");
      std::string bytes(box, '\0');
      f.seekg(static_cast<std::streamoff>(at));
      f.read(bytes.data(), static_cast<std::streamsize>(box));
      if (!f) return header_error(mp4, "a short read");
      return std::pair{at, std::move(bytes)};
    }
    at += box;
  }
  return header_error(mp4, "no movie box");
}

// Offsets of the boxes from the movie box down to the avcC box.
std::optional<std::vector<std::size_t>> avcc_path(const std::string& d, std::size_t from, std::size_t end,
                                                  std::vector<std::size_t> path) {
  // Depth-first search over the boxes in [from, end). `children` is where a box's child boxes
  // begin: after the 8-byte header for plain containers, after 16 bytes for stsd, and after the
  // sample entry's fixed fields for avc1 and avc3. The offsets returned run from the outermost box
  // to the avcC box, which is last.
  while (from + 8 <= end) {
    const std::size_t size = be32(d, from);
    if (size < 8 || from + size > end) return std::nullopt;
    const std::string type = d.substr(from + 4, 4);
    std::size_t children = 0;
    if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl") children = 8;
    if (type == "stsd") children = 16;
    if (type == "avc1" || type == "avc3") children = 8 + 78;
    if (type == "avcC") {
      path.push_back(from);
      return path;
    }
    // A box too short for its fixed fields is not entered. A damaged nested box fails only its own
    // branch, and the search goes on with the next sibling.
    if (children && from + children <= from + size) {
      auto next = path;
      next.push_back(from);
      if (auto found = avcc_path(d, from + children, from + size, next)) return found;
    }
    from += size;
  }
  return std::nullopt;
}

// An avcC payload split so that the parameter-set lists can be edited while the bytes before and
// after them are kept as read.
struct AvcConfig {
  std::string head;  // version, profile, compatibility, level, length size
  AvcParameterSets sets;
  std::string tail;  // the high profiles' chroma and bit-depth fields
};

// The first five bytes are the head. Then come an SPS count in the low five bits of the next byte,
// each SPS with a 16-bit big-endian length, a full-byte PPS count and the PPS entries in the same
// form. The rest is the tail. A length reaching past the buffer gives nullopt.
std::optional<AvcConfig> parse_avcc(const std::string& b) {
  if (b.size() < 7) return std::nullopt;
  AvcConfig c;
  c.head = b.substr(0, 5);
  std::size_t p = 5;
  const auto read_list = [&](std::size_t count, std::vector<std::string>& into) {
    for (std::size_t k = 0; k < count; ++k) {
      if (p + 2 > b.size()) return false;
      const std::size_t len = (static_cast<unsigned char>(b[p]) << 8) | static_cast<unsigned char>(b[p + 1]);
      if (p + 2 + len > b.size()) return false;
      into.push_back(b.substr(p + 2, len));
      p += 2 + len;
    }
    return true;
  };
  if (!read_list(static_cast<unsigned char>(b[p++]) & 31, c.sets.sps)) return std::nullopt;
  if (p >= b.size()) return std::nullopt;
  if (!read_list(static_cast<unsigned char>(b[p++]), c.sets.pps)) return std::nullopt;
  c.tail = b.substr(p);
  return c;
}

// The reverse of parse_avcc: the head, the SPS count with the top three reserved bits set, each
// set with its 16-bit length, then the PPS count and sets, then the tail unchanged.
std::string write_avcc(const AvcConfig& c) {
  std::string b = c.head;
  b.push_back(static_cast<char>(0xE0 | c.sets.sps.size()));
  for (const auto& s : c.sets.sps) {
    b.push_back(static_cast<char>(s.size() >> 8));
    b.push_back(static_cast<char>(s.size()));
    b += s;
  }
  b.push_back(static_cast<char>(c.sets.pps.size()));
  for (const auto& s : c.sets.pps) {
    b.push_back(static_cast<char>(s.size() >> 8));
    b.push_back(static_cast<char>(s.size()));
    b += s;
  }
  return b + c.tail;
}

}  // namespace

// Reads the first avcC box found in the movie box. Its payload starts after the 8-byte box header,
// and its length comes from the box's size field.
Result<AvcParameterSets> read_avc_parameter_sets(const fs::path& mp4) {
  auto movie = read_movie_box(mp4);
  if (!movie) return std::move(movie).error();
  const std::string& d = movie->second;
  auto path = avcc_path(d, 0, d.size(), {});
  if (!path) return header_error(mp4, "no H.264 configuration");
  const std::size_t at = path->back();
  auto config = parse_avcc(d.substr(at + 8, be32(d, at) - 8));
  if (!config) return header_error(mp4, "a damaged H.264 configuration");
  return config->sets;
}

std::optional<unsigned> parameter_set_id(std::string_view unit, bool sps) {
  // The payload without emulation-prevention bytes, then one ue(v) after the
  // NAL header (and, in an SPS, the profile, constraint and level bytes).
  std::string rbsp;
  int zeros = 0;
  // Starts at byte 1 to skip the NAL header. A 03 byte after two zero bytes is an
  // emulation-prevention byte and is dropped, so 00 00 03 01 becomes 00 00 01.
  for (std::size_t k = 1; k < unit.size(); ++k) {
    const auto c = static_cast<unsigned char>(unit[k]);
    if (zeros >= 2 && c == 3) {
      zeros = 0;
      continue;
    }
    zeros = c == 0 ? zeros + 1 : 0;
    rbsp.push_back(static_cast<char>(c));
  }
  // Reads one Exp-Golomb number: count the zero bits up to the first 1, read that many bits as
  // `value`, and return 2^leading - 1 + value. The bits 1 give 0, 010 give 1, 011 give 2 and 00100
  // give 3. More than 31 leading zeros, or running out of bytes, gives nullopt.
  std::size_t bit = sps ? 24 : 0;
  auto read_bit = [&]() -> std::optional<int> {
    if (bit / 8 >= rbsp.size()) return std::nullopt;
    const int v = (static_cast<unsigned char>(rbsp[bit / 8]) >> (7 - bit % 8)) & 1;
    ++bit;
    return v;
  };
  int leading = 0;
  while (true) {
    auto b = read_bit();
    if (!b) return std::nullopt;
    if (*b) break;
    if (++leading > 31) return std::nullopt;
  }
  unsigned value = 0;
  for (int k = 0; k < leading; ++k) {
    auto b = read_bit();
    if (!b) return std::nullopt;
    value = (value << 1) | static_cast<unsigned>(*b);
  }
  return (1u << leading) - 1 + value;
}

// Adds each given set not already present byte for byte to the file's avcC box, rebuilds the box
// and fixes the sizes of its enclosing boxes. It then rewrites the file from the movie box's
// offset onward.
Result<void> add_avc_parameter_sets(const fs::path& mp4, const AvcParameterSets& sets) {
  auto movie = read_movie_box(mp4);
  if (!movie) return std::move(movie).error();
  std::string d = std::move(movie->second);
  auto path = avcc_path(d, 0, d.size(), {});
  if (!path) return header_error(mp4, "no H.264 configuration");
  const std::size_t at = path->back();
  const std::size_t old_size = be32(d, at);
  auto config = parse_avcc(d.substr(at + 8, old_size - 8));
  if (!config) return header_error(mp4, "a damaged H.264 configuration");
  const auto add = [](std::vector<std::string>& into, const std::vector<std::string>& more) {
    for (const auto& s : more) {
      if (std::find(into.begin(), into.end(), s) == into.end()) into.push_back(s);
    }
  };
  add(config->sets.sps, sets.sps);
  add(config->sets.pps, sets.pps);
  // Two different sets under one identifier would make the header lie.
  for (const auto* list : {&config->sets.sps, &config->sets.pps}) {
    std::set<unsigned> ids;
    for (const auto& s : *list) {
      auto id = parameter_set_id(s, list == &config->sets.sps);
      if (!id || !ids.insert(*id).second) return header_error(mp4, "two parameter sets share an identifier");
    }
  }
  const std::string box = write_avcc(*config);
  const std::size_t new_size = box.size() + 8;
  // The rebuilt movie box: the bytes up to avcC unchanged, then a new size and the type, the new
  // payload, and the rest of the old box after avcC.
  std::string rebuilt = d.substr(0, at);
  rebuilt.append(4, '\0');
  put32(rebuilt, at, static_cast<std::uint32_t>(new_size));
  rebuilt += "avcC" + box + d.substr(at + old_size);
  const auto delta = static_cast<std::int64_t>(new_size) - static_cast<std::int64_t>(old_size);
  // Every enclosing box (all path entries but the last) changes size by the same delta. Their
  // offsets lie before avcC, so they are the same in the rebuilt string. Adding one 10-byte SPS
  // with its 2-byte length gives a delta of 12.
  for (std::size_t k = 0; k + 1 < path->size(); ++k) {
    const std::size_t parent = (*path)[k];
    put32(rebuilt, parent, static_cast<std::uint32_t>(static_cast<std::int64_t>(be32(rebuilt, parent)) + delta));
  }
  std::error_code ec;
  // Truncating at the movie box's offset and then appending keeps the media data before it in
  // place, so offsets into that data stay valid.
  fs::resize_file(mp4, movie->first, ec);
  if (ec) return Error::from_error_code(ec).with_code(ErrorCode::OutputFailed).context("cannot rewrite " + mp4.string());
  std::ofstream f(mp4, std::ios::binary | std::ios::app);
  f.write(rebuilt.data(), static_cast<std::streamsize>(rebuilt.size()));
  if (!f) return Error(ErrorCode::OutputFailed, "cannot rewrite " + mp4.string());
  return ok();
}

}  // namespace tovalin::engine
