/*
 * Decides which input streams reach the outputs of a split or merge, and adds cover art and
 * chapters afterwards. A trait table keyed by extension drives select_streams, which walks the
 * probed streams once and either keeps each one or records why it was dropped. map_args turns the
 * kept stream numbers into FFmpeg -map pairs. chapters_within cuts the input's chapters down to
 * one part, ffmetadata_chapters renders them as text, and dress_output re-muxes one finished file
 * by stream copy with that text and the cover, then renames the result over the file.
 */
#include "engine/operations/streams.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "engine/process/runner.hpp"
#include "engine/base/text.hpp"

namespace tovalin::engine {

namespace fs = std::filesystem;

namespace {

// What a container holds when written by stream copy.
struct ContainerTraits {
  // In fast mode this decides whether streams of a kind after the first are kept.
  bool several_streams;  // more than one audio (or video) stream
  bool cover;            // an attached picture that reads back as cover art
  // Read both by select_streams and by container_holds_chapters.
  bool chapters;
  // Subtitle codecs it takes as they are; "*" for any.
  std::vector<std::string_view> subtitles;
  // Only mkv and mka set this.
  bool attachments;
};

// Extensions are compared exactly, so they must be lower case without a dot. Unknown ones get the
// most restrictive traits.
ContainerTraits traits(std::string_view ext) {
  // Matroska takes any subtitle codec and attachments, but not a cover, so an attached picture is
  // dropped.
  if (ext == "mkv" || ext == "mka") return {true, false, true, {"*"}, true};
  if (ext == "mp4" || ext == "m4v" || ext == "m4a") return {true, true, true, {"mov_text"}, false};
  if (ext == "mov") return {true, false, true, {"mov_text"}, false};
  if (ext == "mp3") return {false, true, true, {}, false};
  if (ext == "flac") return {false, true, false, {}, false};
  if (ext == "webm") return {true, false, true, {"webvtt"}, false};
  if (ext == "opus") return {false, false, true, {}, false};
  if (ext == "ogg" || ext == "oga" || ext == "ogv") return {true, false, false, {}, false};
  if (ext == "ts" || ext == "m2ts" || ext == "mts") return {true, false, false, {}, false};
  if (ext == "mpg" || ext == "mpeg" || ext == "vob") return {true, false, false, {}, false};
  if (ext == "avi") return {true, false, false, {}, false};
  // wav, aac, aiff, caf, gsm and anything else: one stream, nothing more.
  return {false, false, false, {}, false};
}

}  // namespace

bool container_holds_chapters(std::string_view extension) { return traits(extension).chapters; }

namespace {

bool takes_subtitle(const ContainerTraits& t, const StreamInfo& s) {
  for (auto codec : t.subtitles) {
    // A subtitle with no codec name matches only "*".
    if (codec == "*" || (s.codec_name && *s.codec_name == codec)) return true;
  }
  return false;
}

// MP4 and QuickTime files keep their chapter titles in a text track that
// ffprobe lists as a data stream; the chapters themselves are carried on.
bool is_chapter_track(const ProbeOutput& probe, const StreamInfo& s) {
  // A bin_data stream counts as the chapter track only when chapters exist; otherwise it is
  // dropped as data.
  return !probe.chapters.empty() && s.codec_name && *s.codec_name == "bin_data";
}

}  // namespace

std::string stream_kind(const StreamInfo& s) {
  // An attached picture is tested first, so a picture stream whose type is video reports "cover".
  if (s.is_attached_picture()) return "cover";
  if (!s.codec_type) return "data";
  const std::string& t = *s.codec_type;
  if (t == "video" || t == "audio" || t == "subtitle" || t == "attachment") return t;
  return "data";
}

nlohmann::ordered_json to_json(const DroppedStream& d) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // The chapters entry has no index and is written as null.
  j["index"] = d.index ? nlohmann::ordered_json(*d.index) : nlohmann::ordered_json(nullptr);
  j["kind"] = d.kind;
  j["reason"] = d.reason;
  return j;
}

std::vector<std::string> StreamSelection::map_args() const {
  std::vector<std::string> args;
  for (auto i : streams) {
    args.push_back("-map");
    // Input 0 is the file being processed.
    args.push_back("0:" + std::to_string(i));
  }
  return args;
}

StreamSelection select_streams(const ProbeOutput& probe, StreamOperation operation, ProcessingMode mode,
                               std::string_view extension) {
  (void)operation;  // splits and merges keep the same streams; the merge checks their layout itself
  const ContainerTraits t = traits(extension);
  const bool compatible = mode == ProcessingMode::Compatible;
  const std::string container(extension);
  StreamSelection sel;
  bool have_video = false;
  bool have_audio = false;
  for (const auto& s : probe.streams) {
    const std::int64_t index = probe.stream_index(s);
    const std::string kind = stream_kind(s);
    // Each drop records the stream's index and kind together with the reason.
    auto drop = [&](std::string reason) { sel.dropped.push_back({index, kind, std::move(reason)}); };
    if (kind == "cover") {
      // The first cover is kept only where the container holds one; any later cover is always
      // dropped.
      if (sel.cover) {
        drop("only one cover is kept");
      } else if (!t.cover) {
        drop(container + " output cannot hold cover art");
      } else {
        sel.cover = index;
      }
    } else if (kind == "video" || kind == "audio") {
      // The first video and the first audio stream are always kept, whatever the mode or
      // container. For example, a second audio stream going to mp3 in fast mode is dropped with
      // "mp3 output holds one audio stream".
      bool& seen = kind == "video" ? have_video : have_audio;
      if (!seen) {
        seen = true;
        sel.streams.push_back(index);
      } else if (compatible) {
        drop("compatible mode keeps the first video and audio stream");
      } else if (!t.several_streams) {
        drop(container + " output holds one " + kind + " stream");
      } else {
        sel.streams.push_back(index);
      }
    } else if (kind == "subtitle") {
      // Compatible mode drops every subtitle.
      if (compatible) {
        drop("compatible mode keeps the first video and audio stream");
      } else if (!takes_subtitle(t, s)) {
        // A subtitle with an unknown codec is named "these" in the reason.
        drop(container + " output cannot hold " + s.codec_name.value_or("these") + " subtitles");
      } else {
        sel.streams.push_back(index);
      }
    } else if (kind == "attachment") {
      // Compatible mode refuses attachments even into mkv, and gives the container reason.
      if (compatible || !t.attachments) {
        drop(container + " output cannot hold attachments");
      } else {
        sel.streams.push_back(index);
      }
    } else if (!is_chapter_track(probe, s)) {
      drop("data streams are not copied");
    }
  }
  if (!probe.chapters.empty()) {
    if (t.chapters) {
      sel.chapters = true;
    } else {
      // The chapters make a single entry with no index.
      sel.dropped.push_back({std::nullopt, "chapters", container + " output cannot hold chapters"});
    }
  }
  return sel;
}

std::vector<ChapterInfo> chapters_within(const std::vector<ChapterInfo>& chapters, double start, double end) {
  std::vector<ChapterInfo> out;
  for (const auto& c : chapters) {
    const double from = std::max(c.start, start);
    const double to = std::min(c.end, end);
    // A sliver of a chapter (a stream running a little past a cut) stays
    // with the part that holds the rest of it; a chapter that short in the
    // input is kept.
    if (to - from < 0.001 || (to - from < 0.25 && to - from < c.end - c.start)) continue;
    // Times are made relative to the part's start.
    out.push_back({from - start, to - start, c.title});
  }
  return out;
}

std::string ffmetadata_chapters(const std::vector<ChapterInfo>& chapters) {
  // Special characters of the metadata format are escaped with a backslash.
  auto escape = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == '=' || c == ';' || c == '#' || c == '\\' || c == '\n') out.push_back('\\');
      out.push_back(c);
    }
    return out;
  };
  std::string text = ";FFMETADATA1\n";
  for (const auto& c : chapters) {
    // Times are rounded to milliseconds; for example, 12.3456 s is written as 12346.
    text += fmt::format("[CHAPTER]\nTIMEBASE=1/1000\nSTART={}\nEND={}\n", std::llround(c.start * 1000),
                        std::llround(c.end * 1000));
    // Untitled chapters get no title line.
    if (c.title) text += "title=" + escape(*c.title) + "\n";
  }
  return text;
}

namespace {

Result<void> write_text(const fs::path& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return Error::from_errno(errno).context("cannot write " + display(path));
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // errno is saved before fclose, which may overwrite it. A write error is reported before a close
  // error.
  const int write_err = errno;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) return Error::from_errno(!written ? write_err : errno).context("cannot write " + display(path));
  return ok();
}

}  // namespace

Result<void> dress_output(const Engine& engine, const fs::path& file, std::size_t own_streams,
                          const std::optional<fs::path>& cover_source, std::optional<std::int64_t> cover,
                          const std::vector<ChapterInfo>& chapters) {
  const bool add_cover = cover_source && cover;
  // With nothing to add, the file is left untouched and no FFmpeg run happens.
  if (!add_cover && chapters.empty()) return ok();
  const fs::path dir = file.parent_path();
  const std::string name = file.filename().string();
  // Hidden names inside the staging folder; both are gone before the outputs
  // are collected.
  const fs::path dressed = dir / (".dress-" + name);
  const fs::path meta = dir / (".chapters-" + name + ".txt");

  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                                   "-i", ffmpeg_file_arg(file)};
  // Inputs are numbered in order: the file is 0, the cover source is 1 when present, and the
  // metadata file comes next.
  int next_input = 1;
  int meta_input = -1;
  if (add_cover) {
    args.insert(args.end(), {"-i", ffmpeg_file_arg(*cover_source)});
    ++next_input;
  }
  if (!chapters.empty()) {
    TOVALIN_TRY(write_text(meta, ffmetadata_chapters(chapters)));
    args.insert(args.end(), {"-f", "ffmetadata", "-i", ffmpeg_file_arg(meta)});
    meta_input = next_input++;
  }
  args.insert(args.end(), {"-map", "0"});
  if (add_cover) args.insert(args.end(), {"-map", fmt::format("1:{}", *cover)});
  // When there are no chapters, meta_input stays -1, which tells FFmpeg to copy no chapters.
  args.insert(args.end(), {"-map_chapters", std::to_string(meta_input), "-c", "copy"});
  // The cover is mapped after the file's own streams, so its output index is own_streams.
  if (add_cover) args.insert(args.end(), {fmt::format("-disposition:{}", own_streams), "attached_pic"});
  args.push_back(ffmpeg_file_arg(dressed));

  auto run = run_ffmpeg(engine, args);
  std::error_code ec;
  // The chapters file is removed whether the run succeeded or not.
  if (!chapters.empty()) fs::remove(meta, ec);
  if (!run) {
    // On failure, the partial output is removed and the original file is kept.
    fs::remove(dressed, ec);
    return std::move(run).error();
  }
  // The original is replaced only after a successful run.
  fs::rename(dressed, file, ec);
  if (ec) return Error::from_error_code(ec).context("cannot replace output: " + display(file));
  return ok();
}

}  // namespace tovalin::engine
