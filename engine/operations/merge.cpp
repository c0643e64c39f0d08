/*
 * Joins several inputs of one kind in two ways. In fast mode `merge_selection` picks the streams,
 * `compare_merge_inputs` turns away inputs that differ from the first, and `run_fast_merge` writes
 * an ffconcat manifest into the staging folder, stream-copies through it and deletes it. In
 * compatible mode `compatible_merge_args` builds a filter graph that fits every input to the first
 * input's picture size and rate and to 48 kHz stereo, then encodes AAC audio. `merge` probes every
 * input first, sums their durations as the expected length, and passes a stage step and a validate
 * step to `run_staged`; the stage step then adds the cover and chapters through `dress_output`.
 */
#include "engine/operations/merge.hpp"

#include "engine/operations/chapters.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "engine/probe/truncation.hpp"
#include "engine/process/runner.hpp"
#include "engine/base/text.hpp"
#include "engine/output/transaction.hpp"
#include "engine/output/validator.hpp"
#include "engine/operations/merge_compat.hpp"

namespace tovalin::engine {

namespace {

// Fixed six decimals, never exponent form, so filter options and manifest lines always get plain
// decimals: 29.97 becomes "29.970000".
std::string six(double v) { return fmt::format("{:.6f}", v); }

// One labelled chain per input: input i's first audio stream becomes [ai], at 48 kHz stereo and
// with timestamps restarted at zero so each part enters the concat filter from time 0. For i = 2
// the text starts "[2:a:0]" and ends "[a2];".
std::string audio_chain(std::size_t i) {
  return fmt::format(
      "[{0}:a:0]aresample=48000,aformat=sample_rates=48000:channel_layouts=stereo,asetpts=PTS-STARTPTS[a{0}];", i);
}

}  // namespace

// The path is quoted whole; each single quote closes the quoted text, adds an escaped quote and
// reopens it, so /m/it's.mp4 becomes file '/m/it'\''s.mp4'.
Result<std::string> concat_manifest_line(const std::filesystem::path& canonical) {
  const std::string text = utf8_lossy(canonical.string());
  if (text.find_first_of("\n\r") != std::string::npos) {
    return Error("input path contains a line break, which a concat manifest cannot hold: " + text);
  }
  std::string line = "file '";
  for (char c : text) {
    if (c == '\'') {
      line += "'\\''";
    } else {
      line.push_back(c);
    }
  }
  line += "'\n";
  return line;
}

// The first path that cannot be written ends the call with its error, so no partial manifest is
// returned.
Result<std::string> concat_manifest_text(const std::vector<std::filesystem::path>& canonical) {
  std::string text = "ffconcat version 1.0\n";
  for (const auto& p : canonical) {
    auto line = concat_manifest_line(p);
    if (!line) return std::move(line).error();
    text += *line;
  }
  return text;
}

// Everything before "-i" applies to the manifest input; "-safe 0" lets the concat demuxer accept
// the absolute canonical paths it holds. The selection's map arguments must come after the input
// and before the output.
std::vector<std::string> fast_merge_args(const std::filesystem::path& manifest, const std::filesystem::path& output,
                                         const StreamSelection& selection) {
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "concat",
                                   "-safe", "0", "-i", ffmpeg_file_arg(manifest)};
  const auto maps = selection.map_args();
  args.insert(args.end(), maps.begin(), maps.end());
  args.insert(args.end(), {"-c", "copy", ffmpeg_file_arg(output)});
  return args;
}

StreamSelection merge_selection(const std::vector<ProbeOutput>& probes, ProcessingMode mode,
                                std::string_view extension) {
  StreamSelection first = select_streams(probes.front(), StreamOperation::Merge, mode, extension);
  // The concat demuxer joins the inputs stream by stream, by position: a
  // subtitle or attachment stream is kept only where every input has the same.
  auto kept_layout = [](const ProbeOutput& p, const StreamSelection& sel) {
    std::vector<std::string> layout;
    for (auto index : sel.streams) {
      for (const auto& s : p.streams) {
        if (p.stream_index(s) == index) layout.push_back(std::to_string(index) + ":" + stream_kind(s) + ":" +
                                                         s.codec_name.value_or(""));
      }
    }
    return layout;
  };
  // Starts from the first input's streams but clears cover and chapters, so both are gathered
  // again over all inputs below.
  StreamSelection sel = first;
  sel.cover.reset();
  sel.chapters = false;
  bool same_layout = true;
  for (std::size_t i = 0; i < probes.size(); ++i) {
    // The first input reuses its selection; the others are selected the same way so their kept
    // layouts can be compared with the first's.
    auto other = i == 0 ? first : select_streams(probes[i], StreamOperation::Merge, mode, extension);
    if (kept_layout(probes[i], other) != kept_layout(probes.front(), first)) same_layout = false;
    // The first cover found among the inputs becomes the merged file's cover.
    if (!sel.cover && other.cover) sel.cover = other.cover;
    // Chapters are kept when at least one input has chapters and its own selection keeps them.
    if (!probes[i].chapters.empty() && other.chapters) sel.chapters = true;
    for (auto& d : other.dropped) {
      // Once the merge has a cover, a cover dropped by a later input is not reported; duplicates
      // of a drop already listed are skipped.
      if (d.kind == "cover" && sel.cover && i > 0) continue;
      if (std::find(sel.dropped.begin(), sel.dropped.end(), d) == sel.dropped.end()) sel.dropped.push_back(d);
    }
  }
  // Only a stream-copy join needs equal layouts. Any difference, even in a codec name, drops every
  // selected stream that is not video or audio; an index the first probe does not list counts as
  // "data". Example: the first input keeps subtitle stream 2 and another input has none, so stream
  // 2 is dropped and reported.
  if (!same_layout && mode == ProcessingMode::Fast) {
    std::vector<std::int64_t> kept;
    for (auto index : sel.streams) {
      std::string kind = "data";
      for (const auto& s : probes.front().streams) {
        if (probes.front().stream_index(s) == index) kind = stream_kind(s);
      }
      if (kind == "video" || kind == "audio") {
        kept.push_back(index);
      } else {
        sel.dropped.push_back({index, kind, "inputs differ in their " + kind + " streams"});
      }
    }
    sel.streams = std::move(kept);
  }
  return sel;
}

// Each input is scaled to fit inside width x height with its aspect kept, centred on padding,
// given square pixels, the fixed rate and yuv420p, and restarted at time zero.
std::string video_merge_graph(std::uint32_t width, std::uint32_t height, double fps,
                              const std::vector<std::optional<double>>& silent_fill) {
  std::string graph;
  const std::string rate = six(fps);
  for (std::size_t i = 0; i < silent_fill.size(); ++i) {
    graph += fmt::format(
        "[{0}:v:0]scale={1}:{2}:force_original_aspect_ratio=decrease,pad={1}:{2}:(ow-iw)/2:(oh-ih)/2,setsar=1,"
        "fps={3},format=yuv420p,setpts=PTS-STARTPTS[v{0}];",
        i, width, height, rate);
    // An input without audio gets a silent stereo source cut to that input's duration, so every
    // segment offers the concat filter one video and one audio pad.
    if (silent_fill[i]) {
      graph += fmt::format("anullsrc=r=48000:cl=stereo,atrim=duration={1},asetpts=PTS-STARTPTS[a{0}];", i,
                           six(*silent_fill[i]));
    } else {
      graph += audio_chain(i);
    }
  }
  // The concat filter takes its inputs segment by segment, video then audio: [v0][a0][v1][a1] for
  // two inputs.
  for (std::size_t i = 0; i < silent_fill.size(); ++i) graph += fmt::format("[v{0}][a{0}]", i);
  graph += fmt::format("concat=n={}:v=1:a=1[vout][aout]", silent_fill.size());
  return graph;
}

// Same chains as the video graph's audio side, with no video pads: "concat=n=3:v=0:a=1" for three
// inputs.
std::string audio_merge_graph(std::size_t inputs) {
  std::string graph;
  for (std::size_t i = 0; i < inputs; ++i) graph += audio_chain(i);
  for (std::size_t i = 0; i < inputs; ++i) graph += fmt::format("[a{}]", i);
  graph += fmt::format("concat=n={}:v=0:a=1[aout]", inputs);
  return graph;
}

namespace {

// Whether the stream's display matrix turns it by a quarter or three quarters.
bool quarter_turned(const StreamInfo& video) {
  if (!video.side_data_list) return false;
  for (const auto& item : *video.side_data_list) {
    if (!item.is_object()) continue;
    auto rotation = item.find("rotation");
    if (rotation == item.end() || !rotation->is_number()) continue;
    // The angle is rounded to whole quarter turns; the double modulo keeps negative turns
    // positive: -90 gives -1, then 1, sideways; 270 gives 3, sideways; 180 gives 2, upright. The
    // first item with a numeric rotation decides.
    const long turns = std::lround(rotation->get<double>() / 90.0);
    return ((turns % 2) + 2) % 2 == 1;
  }
  return false;
}

}  // namespace

Result<std::vector<std::string>> compatible_merge_args(const std::vector<std::filesystem::path>& inputs,
                                                       const std::vector<ProbeOutput>& probes, MediaKind kind,
                                                       const std::filesystem::path& output) {
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  for (const auto& in : inputs) {
    args.push_back("-i");
    args.push_back(ffmpeg_file_arg(in));
  }
  if (kind == MediaKind::Video) {
    const StreamInfo* video = probes.front().video();
    if (!video) return Error("first input has no video");
    if (!video->width) return Error("first input width is missing");
    if (!video->height) return Error("first input height is missing");
    auto rate = parse_rate(video->r_frame_rate);
    if (!rate) return std::move(rate).error();
    // The rate is capped at 60: a 120 fps first input gives a 60 fps join.
    const double fps = std::min(*rate, 60.0);

    // One entry per input: none when it has audio, else its duration for silent filling; a missing
    // duration fails the whole call.
    std::vector<std::optional<double>> fill;
    fill.reserve(probes.size());
    for (const auto& p : probes) {
      if (p.audio()) {
        fill.emplace_back(std::nullopt);
      } else {
        auto d = p.duration();
        if (!d) return std::move(d).error();
        fill.emplace_back(*d);
      }
    }
    // FFmpeg turns the decoded pictures of a rotated video (a phone's display
    // matrix) upright before the filters, and the merged file carries no
    // rotation: its picture size is the first input's size as shown.
    const bool sideways = quarter_turned(*video);
    // A first input of 1920x1080 carrying a rotation of -90 gives a 1080x1920 frame.
    const std::string graph = video_merge_graph(sideways ? *video->height : *video->width,
                                                sideways ? *video->width : *video->height, fps, fill);

    // The video bitrate is taken from the first input's streams only.
    auto bitrate = video_bitrate(probes.front().streams);
    if (!bitrate) return std::move(bitrate).error();
    append_compatible_video_args(args, *bitrate, false);
    args.insert(args.end(), {"-filter_complex", graph, "-map", "[vout]", "-map", "[aout]", "-c:a", "aac", "-b:a",
                             "160000"});
  } else {
    args.insert(args.end(), {"-filter_complex", audio_merge_graph(inputs.size()), "-map", "[aout]", "-c:a", "aac",
                             "-b:a", "160000"});
  }
  // The output path must come last, after all encoder options.
  args.push_back(ffmpeg_file_arg(output));
  return args;
}

Result<void> run_fast_merge(const Engine& engine, const std::vector<std::filesystem::path>& inputs,
                            const std::filesystem::path& staging, const std::filesystem::path& output,
                            const StreamSelection& selection, const std::vector<std::optional<double>>& lengths) {
  namespace fs = std::filesystem;
  std::string text = "ffconcat version 1.0\n";
  for (const auto& in : inputs) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(in, ec);
    if (ec) return Error("cannot resolve input: " + display(in), Error::from_error_code(ec));
    auto line = concat_manifest_line(canonical);
    if (!line) return std::move(line).error().context("cannot write concat manifest");
    text += *line;
    // The input's position, taken from its address in the vector, selects its entry in `lengths`;
    // a shorter `lengths` simply gives no duration lines.
    const std::size_t index = static_cast<std::size_t>(&in - inputs.data());
    // A "duration" directive follows its file line, as the concat demuxer applies it to the file
    // before it.
    if (index < lengths.size() && lengths[index]) text += "duration " + six(*lengths[index]) + "\n";
  }

  const fs::path manifest = staging / kConcatManifestName;
  if (std::FILE* f = std::fopen(manifest.c_str(), "wb")) {
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // errno is saved before fclose, which may change it, so a failed write reports the write's own
    // error.
    const int write_err = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
      return Error("cannot write concat manifest", Error::from_errno(!written ? write_err : errno));
    }
  } else {
    return Error("cannot write concat manifest", Error::from_errno(errno));
  }

  auto run = run_ffmpeg(engine, fast_merge_args(manifest, output, selection));
  // A failed join returns before the removal, leaving the manifest in the staging folder.
  if (!run) return std::move(run).error();

  std::error_code ec;
  // A manifest that is already gone is not an error; only a failed removal is.
  if (!fs::remove(manifest, ec) && ec) return Error::from_error_code(ec);
  return {};
}

Result<StagedOutputs> merge(const Engine& engine, const std::vector<std::filesystem::path>& inputs,
                            const std::filesystem::path& output, ProcessingMode mode, bool chapter_per_input) {
  // Fewer than two inputs is refused before any probing.
  if (inputs.size() < 2) return Error("merge requires at least two input files");

  std::vector<ProbeOutput> probes;
  probes.reserve(inputs.size());
  for (const auto& in : inputs) {
    auto p = probe(engine, in);
    if (!p) return std::move(p).error();
    probes.push_back(std::move(*p));
  }

  auto kind = probes.front().media_kind();
  if (!kind) return std::move(kind).error();
  for (const auto& p : probes) {
    auto k = p.media_kind();
    // An input whose kind cannot be read is reported as a mix of kinds too.
    if (!k || *k != *kind) return Error("merge queue cannot mix video and audio files");
  }

  // The expected length is the sum of all probed durations; validation compares the result against
  // it.
  double expected = 0;
  for (const auto& p : probes) {
    auto d = p.duration();
    if (!d) return std::move(d).error();
    expected += *d;
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) TOVALIN_TRY(check_not_truncated(engine, inputs[i], probes[i]));

  std::string extension;
  // Fast mode keeps the first input's container extension; compatible mode always writes mp4 or
  // m4a.
  if (mode == ProcessingMode::Fast) {
    auto ext = fast_extension(inputs.front(), *kind);
    if (!ext) return std::move(ext).error();
    extension = std::move(*ext);
  } else {
    extension = *kind == MediaKind::Video ? "mp4" : "m4a";
  }
  const std::string merged_name = "merged." + extension;

  const StreamSelection selection = merge_selection(probes, mode, extension);
  std::size_t own_streams = 0;
  if (mode == ProcessingMode::Fast) {
    // Only the first differing input is reported, as an error naming each of its differences.
    for (const auto& comparison : compare_merge_inputs(inputs, probes)) {
      if (!comparison.differences.empty()) return merge_incompatible_error(comparison);
    }
  }

  StagedOperation operation;
  operation.task = "merge";
  operation.output = output;
  // The stage and validate steps refer to merge's locals by reference; `run_staged` is called
  // below while these are alive. `own_streams` is set here and read when dressing.
  operation.stage = [&](const std::filesystem::path& staging) -> Result<std::optional<std::uint64_t>> {
    const std::filesystem::path merged = staging / merged_name;
    if (mode == ProcessingMode::Fast) {
      std::vector<std::optional<double>> lengths;
      for (const auto& p : probes) {
        // A missing stated duration counts as no difference. Example: a file that starts at 66 s,
        // states 72 s and holds 6 s gets a "duration 6.000000" line.
        auto stated = p.format.duration ? parse_float(*p.format.duration) : Result<double>(Error(""));
        auto content = p.duration();
        const bool differs = stated && content && std::fabs(*stated - *content) > 1e-6;
        lengths.push_back(differs ? std::optional<double>(*content) : std::nullopt);
      }
      TOVALIN_TRY(run_fast_merge(engine, inputs, staging, merged, selection, lengths));
      TOVALIN_TRY(restate_flac_headers(engine, {merged}));
      own_streams = selection.streams.size();
    } else {
      auto args = compatible_merge_args(inputs, probes, *kind, merged);
      if (!args) return std::move(args).error();
      auto run = run_ffmpeg(engine, *args);
      if (!run) return std::move(run).error();
      // Compatible mode always writes one video and one audio stream, or one audio stream alone.
      own_streams = *kind == MediaKind::Video ? 2 : 1;
    }

    // The merged file takes the first cover among the inputs and every input's
    // chapters, moved by the length of the inputs before it.
    std::optional<std::filesystem::path> cover_source;
    // The cover is taken from the first input whose own cover stream has the chosen cover index.
    for (std::size_t i = 0; i < probes.size() && selection.cover && !cover_source; ++i) {
      if (const auto* c = probes[i].cover(); c && probes[i].stream_index(*c) == *selection.cover) cover_source = inputs[i];
    }
    // substr(1) removes the dot of ".mkv"; chapters per input are asked for only where the
    // container can hold chapters.
    const bool per_input = chapter_per_input && container_holds_chapters(merged.extension().string().substr(1));
    const auto chapters = merged_chapters(inputs, probes, selection.chapters, per_input);
    TOVALIN_TRY(dress_output(auxiliary_engine(engine), merged, own_streams, cover_source, selection.cover, chapters));
    return std::optional<std::uint64_t>();
  };
  // Inputs whose audio and video already differ in length pass that
  // difference on to the merged file.
  double input_drift = 0;
  // Each input's difference between audio and video length is summed and passed to validation as
  // drift already present.
  for (const auto& p : probes) input_drift += av_drift(p.streams);
  operation.validate = [&](const std::filesystem::path& staging, const std::vector<std::filesystem::path>&) {
    return validate_merge(engine, staging / merged_name, *kind, expected, input_drift);
  };
  auto outputs = run_staged(engine, operation);
  // The dropped streams are attached only to a successful result.
  if (outputs) outputs->dropped = selection.dropped;
  return outputs;
}

}  // namespace tovalin::engine
