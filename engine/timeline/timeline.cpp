/*
 * Turns one media file into three timeline views by running FFmpeg and reading what it writes: a
 * key-frame index from a stream-copy packet listing, min/max audio peaks from raw 16-bit mono
 * samples, and one JPEG row of thumbnails. Each entry point first checks the probe for the stream
 * it needs, builds its argument list and runs it through run_tool, which turns a launch failure, a
 * cancellation or a failed exit into an error. The key-frame and peak runs do not keep standard
 * output: KeyframeListing::line takes each line and PeakReducer::feed takes each chunk as it
 * arrives, and finish is called only after the run succeeds. The thumbnail run keeps its output
 * whole and is accepted only if it starts like a JPEG.
 */
#include "engine/timeline/timeline.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "engine/operations/segment.hpp"
#include "engine/operations/streams.hpp"
#include "engine/process/runner.hpp"
#include "engine/base/text.hpp"

namespace tovalin::engine {
namespace fs = std::filesystem;

namespace {

// Runs a program of the engine with the engine's cancellation and turns the
// ends that are not a success into the engine's error texts.
Result<RunExited> run_tool(const Engine& engine, const fs::path& program, std::string_view name,
                           std::vector<std::string> args, RunOptions options) {
  // The label used in messages is "ffprobe" only for that exact name; every other name, "ffmpeg"
  // included, is reported as "FFmpeg".
  options.name = std::string(name == "ffprobe" ? "ffprobe" : "FFmpeg");
  // Without an engine control the options keep whatever cancellation flag the caller set.
  if (engine.control) options.cancelled = engine.control->cancelled;
  auto end = run_process(program, std::move(args), options);
  // The checks run in order: the runner's own error, then a failed launch, then cancellation, then
  // a non-success exit; only a clean exit reaches the move.
  if (!end) return std::move(end).error();
  if (auto* failed = std::get_if<LaunchFailed>(&*end)) return launch_error(program, std::move(failed->error));
  if (std::holds_alternative<RunCancelled>(*end)) return cancelled_error();
  auto& exited = std::get<RunExited>(*end);
  if (!exited.status.success()) return exit_error(name, exited);
  return std::move(exited);
}

std::string stream_arg(const ProbeOutput& probe, const StreamInfo& stream) {
  // The input is always 0, so a stream at probe index 2 gives "0:2".
  return "0:" + std::to_string(probe.stream_index(stream));
}

// Only ASCII spaces are trimmed; " 42 " gives 42, while "4x", "" and values beyond int64 fail,
// since from_chars must consume every remaining character without error.
Result<std::int64_t> parse_integer(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  std::int64_t value = 0;
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return Error("not an integer: " + std::string(text));
  return value;
}

// Seconds from the file's first timestamp at which a stream's first sample
// sits (0 when unknown).
double stream_offset(const ProbeOutput& probe, const StreamInfo& stream) {
  // For example a stream starting at 1.5 s in a file whose first timestamp is 1.0 s sits at 0.5; a
  // missing, unparsable, infinite or earlier start gives 0.
  if (!stream.start_time) return 0;
  auto start = parse_float(*stream.start_time);
  if (!start.ok() || !std::isfinite(*start)) return 0;
  return std::max(0.0, *start - probe.start_seconds());
}

// Containers whose header names every stream: their inputs open without
// reading packets first.
bool header_lists_streams(const ProbeOutput& probe) {
  // Substring matching, so any listed format name containing "mov" or "matroska" counts; a missing
  // name is empty and never matches.
  const std::string name = probe.format.format_name.value_or("");
  return name.find("mov") != std::string::npos || name.find("matroska") != std::string::npos;
}

// How the packet listing writes a missing timestamp.
constexpr std::int64_t kNoTimestamp = std::numeric_limits<std::int64_t>::min();

// One input's chain: its first frame, scaled into the tile with its aspect
// kept and the rest padded.
std::string fmt_tile_chain(std::size_t input, const std::string& stream, const std::string& label) {
  // For input 3, stream "0" and label "t3" the chain starts
  // "[3:0]trim=end_frame=1,scale=160:90:..." and the padding centres the scaled picture in the
  // tile.
  const std::string w = std::to_string(kThumbnailWidth);
  const std::string h = std::to_string(kThumbnailHeight);
  return "[" + std::to_string(input) + ":" + stream + "]trim=end_frame=1,scale=" + w + ":" + h +
         ":force_original_aspect_ratio=decrease:force_divisible_by=2,pad=" + w + ":" + h +
         ":(ow-iw)/2:(oh-ih)/2,setsar=1[" + label + "];";
}


}  // namespace

// ---- key frames ---------------------------------------------------------------

std::vector<std::string> keyframe_index_args(const fs::path& input, const ProbeOutput& probe) {
  // The video is mapped before anything else so that it becomes output stream 0, which
  // keyframe_index relies on when it builds KeyframeListing(0).
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", ffmpeg_file_arg(input)};
  const StreamInfo* video = probe.video();
  if (video) args.insert(args.end(), {"-map", stream_arg(probe, *video)});
  for (const auto& s : probe.streams) {
    // The address comparison keeps the already mapped video from being mapped twice.
    if (s.is_attached_picture() || &s == video) continue;
    if (s.is_audio() || (s.codec_type && *s.codec_type == "subtitle")) {
      args.insert(args.end(), {"-map", stream_arg(probe, s)});
    }
  }
  // With copy nothing is decoded; framecrc writes one line per packet to standard output.
  args.insert(args.end(), {"-c", "copy", "-f", "framecrc", "pipe:1"});
  return args;
}

KeyframeListing::StreamClock& KeyframeListing::clock(std::int64_t index) {
  // A packet or time base for stream N grows the list to N + 1, leaving default clocks (den 0) for
  // lower indices; line caps N at 4096 first, which bounds the growth.
  if (index >= static_cast<std::int64_t>(clocks_.size())) clocks_.resize(static_cast<std::size_t>(index) + 1);
  return clocks_[static_cast<std::size_t>(index)];
}

Result<void> KeyframeListing::line(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  // Blank lines are ignored rather than treated as malformed.
  if (text.empty()) return ok();
  if (text.front() == '#') {
    // "#tb 0: 1/15360"; the other header lines are not needed.
    if (!text.starts_with("#tb ")) return ok();
    const auto colon = text.find(':');
    const auto slash = text.find('/');
    // The colon must come before the slash, or the substrings below would be taken with wrapped
    // lengths.
    if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon) {
      return Error("unreadable time base line: " + std::string(text));
    }
    // For "#tb 0: 1/15360" the three pieces are "0", " 1" and "15360"; parse_integer trims the
    // spaces.
    auto index = parse_integer(text.substr(4, colon - 4));
    auto num = parse_integer(text.substr(colon + 1, slash - colon - 1));
    auto den = parse_integer(text.substr(slash + 1));
    // Zero or negative parts are refused so the scale below never divides by zero.
    if (!index.ok() || !num.ok() || !den.ok() || *index < 0 || *index > 4096 || *den <= 0 || *num <= 0) {
      return Error("unreadable time base line: " + std::string(text));
    }
    auto& c = clock(*index);
    c.num = *num;
    c.den = *den;
    return ok();
  }
  // "stream, dts, pts, duration, size, hash[, F=0xFLAGS][, side data...]";
  // the flags are written only when they are not exactly "key frame".
  std::vector<std::string_view> fields;
  // Every comma splits, and empty fields are kept, so field positions stay fixed.
  for (std::size_t pos = 0;;) {
    const auto comma = text.find(',', pos);
    fields.push_back(text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  if (fields.size() < 6) return Error("unreadable packet line: " + std::string(text));
  auto index = parse_integer(fields[0]);
  auto dts = parse_integer(fields[1]);
  auto pts = parse_integer(fields[2]);
  if (!index.ok() || !dts.ok() || !pts.ok() || *index < 0 || *index > 4096) {
    return Error("unreadable packet line: " + std::string(text));
  }
  // When several F= fields appear, the last one decides; only bit 0 counts.
  bool key = true;
  for (std::size_t i = 6; i < fields.size(); ++i) {
    auto f = fields[i];
    while (!f.empty() && f.front() == ' ') f.remove_prefix(1);
    if (!f.starts_with("F=0x")) continue;
    unsigned flags = 0;
    const auto digits = f.substr(4);
    // Only the leading hex digits are read; text after them is not checked.
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), flags, 16);
    if (ec != std::errc()) return Error("unreadable packet flags: " + std::string(text));
    key = (flags & 1u) != 0;
  }
  auto& c = clock(*index);
  // A stream with no #tb line yet still has den 0, so its packets cannot be timed.
  if (c.den <= 0) return Error("packet before its stream's time base: " + std::string(text));
  const double scale = static_cast<double>(c.num) / static_cast<double>(c.den);
  // Only the first packet that carries a decoding time sets it; for example dts -1024 at 1/15360
  // gives about -0.0667 s.
  if (!c.first_dts && *dts != kNoTimestamp) c.first_dts = static_cast<double>(*dts) * scale;
  // Only the video output stream contributes key frames, and only packets with a presentation
  // time.
  if (*index == video_ && *pts != kNoTimestamp) {
    const double time = static_cast<double>(*pts) * scale;
    if (key) {
      // Packets arrive in decoding order, so these times are not yet sorted; finish sorts them.
      keys_.push_back(time);
    } else if (!keys_.empty() && time < keys_.back()) {
      // A picture decoded after the key frame but shown before it (an open
      // GOP's leading picture): a stream copy cannot start a part there.
      keys_.pop_back();
    }
  }
  return ok();
}

KeyframeIndex KeyframeListing::finish() const {
  KeyframeIndex index;
  index.times = keys_;
  // Sorting then unique drops only exactly equal times.
  std::sort(index.times.begin(), index.times.end());
  index.times.erase(std::unique(index.times.begin(), index.times.end()), index.times.end());
  // Starting at 0 keeps the shift from going negative when every stream starts at or after 0;
  // first times of -0.0667 and -0.021 give a shift of 0.0667.
  double earliest = 0;
  for (const auto& c : clocks_) {
    if (c.first_dts) earliest = std::min(earliest, *c.first_dts);
  }
  index.shift = -earliest;
  return index;
}

Result<KeyframeIndex> keyframe_index(const Engine& engine, const fs::path& input, const ProbeOutput& probe) {
  if (!probe.video()) return Error(ErrorCode::InputInvalid, "input has no video stream");
  KeyframeListing listing(0);  // the video stream is mapped first
  RunOptions options;
  // The listing is parsed as it streams instead of being held whole.
  options.collect_stdout = false;
  options.on_stdout_line = [&listing](std::string_view line) { return listing.line(line); };
  auto run = run_tool(engine, engine.ffmpeg, "ffmpeg", keyframe_index_args(input, probe), options);
  if (!run) return std::move(run).error().context("cannot list the key frames");
  return listing.finish();
}

// ---- audio peaks ------------------------------------------------------------------

int peak_sample_rate(const ProbeOutput& probe) {
  const StreamInfo* audio = probe.audio();
  if (audio && audio->sample_rate) {
    auto rate = parse_integer(*audio->sample_rate);
    // Rates outside 1000 to 768000, or unparsable ones, fall back to 48000; "44100" is kept and
    // "500" is not.
    if (rate.ok() && *rate >= 1000 && *rate <= 768000) return static_cast<int>(*rate);
  }
  return 48000;
}

std::vector<std::string> peak_args(const fs::path& input, const ProbeOutput& probe) {
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", ffmpeg_file_arg(input)};
  const StreamInfo* audio = probe.audio();
  // Without a probed audio stream the first audio stream of input 0 is asked for.
  args.insert(args.end(), {"-map", audio ? stream_arg(probe, *audio) : "0:a:0"});
  // The rate here must match the one audio_peaks gives PeakReducer, or the sample count would map
  // to wrong times.
  args.insert(args.end(), {"-ac", "1", "-ar", std::to_string(peak_sample_rate(probe)), "-c:a", "pcm_s16le", "-f",
                           "s16le", "pipe:1"});
  return args;
}

// A non-positive rate falls back to 48000; zero buckets make take do nothing.
PeakReducer::PeakReducer(double duration, double offset, int rate, std::size_t buckets)
    : duration_(duration),
      offset_(offset),
      rate_(rate > 0 ? rate : 48000),
      min_(buckets, 0),
      max_(buckets, 0),
      filled_(buckets, 0) {}

void PeakReducer::locate() {
  const std::size_t buckets = min_.size();
  // next_edge_ starts at 0, so the first call always works out a bucket.
  if (static_cast<double>(count_) < next_edge_) return;
  // For example duration 10 s, 2000 buckets, rate 48000 and offset 0: at count 240, t is 0.005 and
  // the bucket is floor(0.005 / 10 * 2000) = 1.
  const double t = offset_ + static_cast<double>(count_) / rate_;
  // With no usable duration, or t at or before 0, bucket_ keeps its value.
  if (duration_ > 0 && t > 0) {
    const double pos = std::floor(t / duration_ * static_cast<double>(buckets));
    bucket_ = pos >= static_cast<double>(buckets) ? buckets - 1 : static_cast<std::size_t>(pos);
  }
  // The bucket from the time can fall one short of the sample count's own
  // edge when the division rounds down; step on until the next edge lies
  // ahead, so every stretch holds at least one sample and no bucket is
  // skipped.
  for (;;) {
    // The last bucket, or an unknown duration, has no next edge; otherwise, continuing the
    // example, bucket 1 ends at ceil(2 * 10 / 2000 * 48000) = 480.
    next_edge_ = bucket_ + 1 >= buckets || !(duration_ > 0)
                     ? std::numeric_limits<double>::infinity()
                     : std::ceil((static_cast<double>(bucket_ + 1) * duration_ / static_cast<double>(buckets) - offset_) *
                                 rate_);
    if (next_edge_ > static_cast<double>(count_)) break;
    ++bucket_;
  }
}

// Hours of audio pass through here: each bucket's stretch of samples is
// reduced in one tight loop, and the bucket is worked out once per stretch.
void PeakReducer::take(const unsigned char* samples, std::size_t count) {
  if (min_.empty()) return;
  std::size_t i = 0;
  while (i < count) {
    locate();
    // A run goes up to the next edge, so every sample in it belongs to the same bucket.
    std::size_t run = count - i;
    if (std::isfinite(next_edge_)) {
      const double left = next_edge_ - static_cast<double>(count_);
      if (left >= 1 && left < static_cast<double>(run)) run = static_cast<std::size_t>(left);
    }
    const std::size_t b = bucket_;
    // A bucket already filled by an earlier run continues from its stored extremes; a fresh one
    // starts inverted so its first sample sets both.
    int lo = filled_[b] ? min_[b] : 32767;
    int hi = filled_[b] ? max_[b] : -32768;
    for (std::size_t k = i; k < i + run; ++k) {
      // Little-endian: bytes 0x00 0x80 make 0x8000, which is -32768.
      const int v = static_cast<std::int16_t>(
          static_cast<std::uint16_t>(samples[2 * k] | (static_cast<unsigned>(samples[2 * k + 1]) << 8)));
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    min_[b] = static_cast<std::int16_t>(lo);
    max_[b] = static_cast<std::int16_t>(hi);
    filled_[b] = 1;
    // Advancing count_ here is what lets the next locate see that the edge has been reached.
    count_ += run;
    i += run;
  }
}

void PeakReducer::feed(std::string_view bytes) {
  if (bytes.empty()) return;
  // An odd byte left from the previous chunk is completed by this chunk's first byte and taken as
  // one sample.
  if (!carry_.empty()) {
    carry_.push_back(bytes.front());
    bytes.remove_prefix(1);
    take(reinterpret_cast<const unsigned char*>(carry_.data()), 1);
    carry_.clear();
  }
  const std::size_t whole = bytes.size() / 2;
  take(reinterpret_cast<const unsigned char*>(bytes.data()), whole);
  // A chunk of 5 bytes gives 2 samples and leaves its last byte for the next chunk.
  if (bytes.size() % 2) carry_.assign(1, bytes.back());
}

std::vector<std::int8_t> PeakReducer::finish() const {
  std::vector<std::int8_t> out;
  out.reserve(min_.size() * 2);
  for (std::size_t b = 0; b < min_.size(); ++b) {
    // Away from zero, so that a quiet but not silent slice still shows.
    const int lo = static_cast<int>(std::floor(static_cast<double>(min_[b]) / 256.0));
    const int hi = static_cast<int>(std::ceil(static_cast<double>(max_[b]) / 256.0));
    out.push_back(static_cast<std::int8_t>(std::clamp(lo, -128, 127)));
    out.push_back(static_cast<std::int8_t>(std::clamp(hi, -128, 127)));
  }
  return out;
}

Result<std::vector<std::int8_t>> audio_peaks(const Engine& engine, const fs::path& input, const ProbeOutput& probe) {
  const StreamInfo* audio = probe.audio();
  if (!audio) return Error(ErrorCode::InputInvalid, "input has no audio stream");
  auto duration = probe.duration();
  if (!duration) return std::move(duration).error();
  // The duration spreads the buckets over the whole file and the offset places the stream's first
  // sample on it.
  PeakReducer reducer(*duration, stream_offset(probe, *audio), peak_sample_rate(probe));
  RunOptions options;
  options.collect_stdout = false;
  options.on_stdout_chunk = [&reducer](std::string_view bytes) -> Result<void> {
    // Feeding never fails, so the callback always reports success.
    if (!bytes.empty()) reducer.feed(bytes);
    return ok();
  };
  auto run = run_tool(engine, engine.ffmpeg, "ffmpeg", peak_args(input, probe), options);
  if (!run) return std::move(run).error().context("cannot read the audio peaks");
  return reducer.finish();
}

// ---- thumbnails -----------------------------------------------------------------

std::vector<double> thumbnail_times(double duration, int count) {
  // A missing, infinite or non-positive duration, or a non-positive count, gives a single time at
  // 0.
  if (!(duration > 0) || !std::isfinite(duration) || count <= 0) return {0.0};
  // At most one tile per tenth of a second: 2.35 s with a count of 40 gives floor(23.5) = 23
  // tiles, while 100 s gives 40.
  const int n = static_cast<int>(std::clamp(std::floor(duration * 10), 1.0, static_cast<double>(count)));
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(n));
  // Midpoints of equal slices: 100 s and 40 tiles give 1.25, 3.75, ... 98.75.
  for (int i = 0; i < n; ++i) times.push_back((i + 0.5) * duration / n);
  return times;
}

std::vector<std::string> thumbnail_args(const fs::path& input, const ProbeOutput& probe,
                                        const std::vector<double>& times) {
  const StreamInfo* video = probe.video();
  const std::string stream = video ? std::to_string(probe.stream_index(*video)) : "v:0";
  const bool quick_open = header_lists_streams(probe);
  const std::string file = ffmpeg_file_arg(input);
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-nostdin"};
  std::string graph;
  std::string joined;
  for (std::size_t i = 0; i < times.size(); ++i) {
    // One decoder thread each: forty inputs, each decoding one frame.
    args.insert(args.end(), {"-threads", "1", "-skip_frame", "nokey", "-noaccurate_seek"});
    // Skipping stream probing is done only for containers whose header lists the streams.
    if (quick_open) args.push_back("-nofind_stream_info");
    // -ss before -i seeks the input, and -t 0.1 limits how much of it is read.
    args.insert(args.end(), {"-ss", ffmpeg_seconds(times[i]), "-t", "0.1", "-i", file});
    const std::string label = "t" + std::to_string(i);
    graph += fmt_tile_chain(i, stream, label);
    joined += "[" + label + "]";
  }
  // For three times the graph ends "[t0][t1][t2]concat=n=3:v=1:a=0,tile=3x1": the frames in order,
  // laid out in one row.
  graph += joined + "concat=n=" + std::to_string(times.size()) + ":v=1:a=0,tile=" + std::to_string(times.size()) +
           "x1";
  // A single output frame is written, which is the whole tiled row.
  args.insert(args.end(), {"-filter_complex", graph, "-frames:v", "1", "-q:v", "5", "-c:v", "mjpeg", "-f", "mjpeg",
                           "pipe:1"});
  return args;
}

double seek_landing(const std::vector<double>& keyframes, double time) {
  if (keyframes.empty()) return time;
  // The 1e-6 tolerance lets a time equal to a key frame up to rounding land on it; with keys {0,
  // 2, 4}, time 3 gives 2, time 4 gives 4 and time -1 gives 0.
  auto it = std::upper_bound(keyframes.begin(), keyframes.end(), time + 1e-6);
  if (it == keyframes.begin()) return keyframes.front();
  return *(it - 1);
}

Result<ThumbnailStrip> thumbnail_strip(const Engine& engine, const fs::path& input, const ProbeOutput& probe,
                                       int count) {
  if (!probe.video()) return Error(ErrorCode::InputInvalid, "input has no video stream");
  auto duration = probe.duration();
  if (!duration) return std::move(duration).error();
  ThumbnailStrip strip;
  strip.times = thumbnail_times(*duration, count);
  strip.count = static_cast<int>(strip.times.size());
  // One row, so there are as many columns as tiles.
  strip.columns = strip.count;
  RunOptions options;
  // The default options keep standard output whole, which is read below.
  auto run = run_tool(engine, engine.ffmpeg, "ffmpeg", thumbnail_args(input, probe, strip.times), options);
  if (!run) return std::move(run).error().context("cannot make the thumbnails");
  // A JPEG starts with the bytes 0xFF 0xD8; anything shorter or different is treated as no
  // picture.
  if (run->stdout_bytes.size() < 4 || static_cast<unsigned char>(run->stdout_bytes[0]) != 0xFF ||
      static_cast<unsigned char>(run->stdout_bytes[1]) != 0xD8) {
    return Error(ErrorCode::ProcessFailed, "cannot make the thumbnails: FFmpeg wrote no picture");
  }
  strip.jpeg = std::move(run->stdout_bytes);
  return strip;
}

}  // namespace tovalin::engine
