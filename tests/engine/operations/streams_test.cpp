// Stream choice: which streams, covers and chapters reach the outputs of a
// split or a merge, checked on the rules and on real files.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/operations/merge.hpp"
#include "engine/operations/segment.hpp"
#include "engine/operations/streams.hpp"
#include "engine/output/transaction.hpp"
#include "engine/output/validator.hpp"
#include "engine/probe/media.hpp"
#include "tests/engine/operations/ops_fixtures.hpp"

namespace tovalin::engine {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The cover flag sets a disposition whose first field is 1; the rule cases rely on this to mark a
// stream as a cover picture.
StreamInfo stream(std::int64_t index, std::string type, std::string codec, bool cover = false) {
  StreamInfo s;
  s.index = index;
  s.codec_type = std::move(type);
  s.codec_name = std::move(codec);
  if (cover) s.disposition = StreamDisposition{1, 0};
  return s;
}

// Every fake probe reports 6.0 s, matching the two chapters used below, which span 0–3 and 3–6 s.
ProbeOutput probe_of(std::vector<StreamInfo> streams, std::vector<ChapterInfo> chapters = {}) {
  ProbeOutput p;
  p.format.duration = "6.0";
  p.streams = std::move(streams);
  p.chapters = std::move(chapters);
  return p;
}

// Each case runs select_streams for a split with a given mode and output extension. It then
// compares the kept indices, the chosen cover index, whether chapters are kept and the exact
// dropped entries with their reasons. For example, in the last case wav keeps only stream 0, and
// reports the second PCM track, the tmcd data stream and the chapters (with no index) as dropped.
TEST(SelectStreams, ByContainerAndMode) {
  const std::vector<ChapterInfo> two_chapters = {{0, 3, "One"}, {3, 6, "Two"}};
  const auto song = probe_of({stream(0, "audio", "mp3"), stream(1, "video", "mjpeg", true)});
  const auto movie = probe_of({stream(0, "video", "h264"), stream(1, "audio", "aac"), stream(2, "audio", "aac"),
                               stream(3, "subtitle", "subrip"), stream(4, "data", "bin_data")},
                              two_chapters);
  struct Case {
    const char* name;
    ProbeOutput probe;
    ProcessingMode mode;
    std::string ext;
    std::vector<std::int64_t> streams;
    std::optional<std::int64_t> cover;
    bool chapters;
    std::vector<DroppedStream> dropped;
  } cases[] = {
      {"mp3 keeps its cover beside the audio", song, ProcessingMode::Fast, "mp3", {0}, 1, false, {}},
      {"m4a by re-encoding keeps the cover", song, ProcessingMode::Compatible, "m4a", {0}, 1, false, {}},
      {"wav cannot hold a cover",
       probe_of({stream(0, "audio", "pcm_s16le"), stream(1, "video", "png", true)}),
       ProcessingMode::Fast,
       "wav",
       {0},
       std::nullopt,
       false,
       {{1, "cover", "wav output cannot hold cover art"}}},
      {"cover first: the audio is still the media",
       probe_of({stream(0, "video", "mjpeg", true), stream(1, "audio", "flac")}),
       ProcessingMode::Fast,
       "flac",
       {1},
       0,
       false,
       {}},
      // The data stream is MP4's chapter-title track here: the chapters travel on.
      {"mkv by stream copy keeps every track", movie, ProcessingMode::Fast, "mkv", {0, 1, 2, 3}, std::nullopt, true,
       {}},
      {"mp4 takes no subrip",
       movie,
       ProcessingMode::Fast,
       "mp4",
       {0, 1, 2},
       std::nullopt,
       true,
       {{3, "subtitle", "mp4 output cannot hold subrip subtitles"}}},
      {"compatible keeps the first video and audio",
       movie,
       ProcessingMode::Compatible,
       "mp4",
       {0, 1},
       std::nullopt,
       true,
       {{2, "audio", "compatible mode keeps the first video and audio stream"},
        {3, "subtitle", "compatible mode keeps the first video and audio stream"}}},
      {"one-stream container and no chapters",
       probe_of({stream(0, "audio", "pcm_s16le"), stream(1, "audio", "pcm_s16le"), stream(2, "data", "tmcd")},
                two_chapters),
       ProcessingMode::Fast,
       "wav",
       {0},
       std::nullopt,
       false,
       {{1, "audio", "wav output holds one audio stream"},
        {2, "data", "data streams are not copied"},
        {std::nullopt, "chapters", "wav output cannot hold chapters"}}},
  };
  for (const auto& c : cases) {
    auto sel = select_streams(c.probe, StreamOperation::Split, c.mode, c.ext);
    EXPECT_EQ(sel.streams, c.streams) << c.name;
    EXPECT_EQ(sel.cover, c.cover) << c.name;
    EXPECT_EQ(sel.chapters, c.chapters) << c.name;
    EXPECT_EQ(sel.dropped, c.dropped) << c.name;
  }
}

// map_args turns each kept index n into "-map" "0:n", addressing the first input; the indices need
// not be contiguous.
TEST(SelectStreams, MapsByStreamNumber) {
  StreamSelection sel;
  sel.streams = {0, 3};
  EXPECT_EQ(sel.map_args(), (std::vector<std::string>{"-map", "0:0", "-map", "0:3"}));
  // Without an "index" the position counts.
  auto p = probe_of({stream(0, "audio", "mp3"), stream(1, "video", "png", true)});
  // With every index cleared, stream_index falls back to the stream's position, so the second
  // stream reports 1.
  for (auto& s : p.streams) s.index.reset();
  EXPECT_EQ(p.stream_index(p.streams[1]), 1);
  // An entry without an index serializes it as JSON null.
  EXPECT_EQ(to_json(DroppedStream{std::nullopt, "chapters", "x"}).dump(),
            R"({"index":null,"kind":"chapters","reason":"x"})");
}

// chapters_within keeps the chapters that overlap a part and shifts their times to start from the
// part's start.
TEST(Chapters, WithinAPartAndAsMetadata) {
  const std::vector<ChapterInfo> chapters = {{0, 3, "One"}, {3, 6, "Two"}};
  EXPECT_EQ(chapters_within({{1, 1.1, "short"}}, 0, 2).size(), 1u);  // a short chapter stays whole
  // For example, the part 2–4 s overlaps One and Two and yields 0–1 and 1–2, while 6–8 s yields
  // nothing. The part 0–3.02 drops Two's 0.02 s, and 2.9–6 drops One's 0.1 s, keeping Two as
  // 0.1–3.1.
  struct Case {
    double start, end;
    std::vector<std::pair<double, double>> expected;
  } cases[] = {
      {0, 2, {{0, 2}}}, {2, 4, {{0, 1}, {1, 2}}}, {4, 6, {{0, 2}}}, {3, 6, {{0, 3}}}, {6, 8, {}},
      // Slivers of a chapter at a part's edges stay with the neighbour.
      {0, 3.02, {{0, 3}}}, {2.9, 6, {{0.1, 3.1}}},
  };
  for (const auto& c : cases) {
    auto got = chapters_within(chapters, c.start, c.end);
    ASSERT_EQ(got.size(), c.expected.size()) << c.start;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].start, c.expected[i].first, 1e-9);
      EXPECT_NEAR(got[i].end, c.expected[i].second, 1e-9);
    }
  }
  // Times are written in milliseconds on a 1/1000 timebase, so 1.5 s becomes 1500. The = and ;
  // characters in titles are backslash-escaped, and a chapter without a title gets no title line.
  EXPECT_EQ(ffmetadata_chapters({{0, 1.5, "A=b;c"}, {1.5, 2, std::nullopt}}),
            ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\ntitle=A\\=b\\;c\n"
            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=2000\n");
}

// Parses hand-written ffprobe JSON. The chapter with an "N/A" start is left out, a non-string tag
// value does not stop parsing, and the attached_pic stream is found as the cover.
TEST(ProbeModel, StreamsTagsAndChapters) {
  auto p = parse_probe_output(R"({"format":{"duration":"6","size":"1000"},
    "streams":[{"index":0,"codec_type":"audio","codec_name":"aac","disposition":{"default":1,"attached_pic":0},
                "tags":{"language":"fra","title":"Commentary"}},
               {"index":1,"codec_type":"video","codec_name":"png","disposition":{"attached_pic":1},"tags":{"x":5}}],
    "chapters":[{"start_time":"0.000000","end_time":"3.000000","tags":{"title":"One"}},
                {"start_time":"N/A","end_time":"6"},
                {"start_time":"3.000000","end_time":"6.000000"}]})");
  ASSERT_TRUE(p.ok()) << p.error().full_text();
  EXPECT_EQ(p->streams[0].language, "fra");
  EXPECT_EQ(p->streams[0].title, "Commentary");
  EXPECT_EQ(p->streams[0].disposition->default_stream, 1);
  ASSERT_NE(p->cover(), nullptr);
  EXPECT_EQ(p->stream_index(*p->cover()), 1);
  ASSERT_EQ(p->chapters.size(), 2u);  // the unreadable one is left out
  EXPECT_EQ(p->chapters[0].title, "One");
  EXPECT_FALSE(p->chapters[1].title);

  // The streams array uses camelCase keys, null for an absent language or title, and booleans
  // taken from the disposition flags.
  auto info = media_info_from_probe(*p, "/x/a.m4a");
  ASSERT_TRUE(info.ok());
  const auto j = to_json(*info);
  EXPECT_EQ(j["chapters"], 2);
  EXPECT_EQ(j["streams"].dump(),
            R"([{"index":0,"kind":"audio","codec":"aac","language":"fra","title":"Commentary","default":true,)"
            R"("attachedPicture":false},{"index":1,"kind":"video","codec":"png","language":null,"title":null,)"
            R"("default":false,"attachedPicture":true}])");
  // The existing keys keep their order; the new ones follow.
  std::vector<std::string> keys;
  // The expected key list is not alphabetical, so this check fails if the object sorts its keys.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "kind", "container", "durationSeconds", "sizeBytes", "video",
                                            "audio", "streams", "chapters"}));
}

// ---- real runs ----

void ffmpeg(std::vector<std::string> args) {
  // Prepends the binary path and quiet, overwrite-enabled options, so fixtures can regenerate the
  // same file name. ASSERT_EQ here returns only from this helper; the calling test carries on.
  args.insert(args.begin(), {test::system_ffmpeg().string(), "-hide_banner", "-loglevel", "error", "-y"});
  std::string out;
  ASSERT_EQ(test::run_program(args, &out), 0) << out;
}

// Shared inputs for the real-run tests: a 64x64 PNG, an FFMETADATA file with chapters at 0–3 and
// 3–6 s, and a two-cue SRT file. All of them live in one TempDir that lasts as long as the
// Fixtures object.
struct Fixtures {
  TempDir dir;
  fs::path cover, chapters, subtitles;

  Fixtures() {
    cover = dir / "cover.png";
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x64:rate=1", "-frames:v", "1", cover.string()});
    chapters = dir / "chapters.txt";
    std::ofstream(chapters) << ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=3000\ntitle=One\n"
                               "[CHAPTER]\nTIMEBASE=1/1000\nSTART=3000\nEND=6000\ntitle=Two\n";
    subtitles = dir / "subs.srt";
    std::ofstream(subtitles) << "1\n00:00:00,500 --> 00:00:02,000\nHello\n\n2\n00:00:04,000 --> 00:00:05,000\nBye\n";
  }

  // A 6 s tone with a cover picture.
  fs::path song(const std::string& ext, const std::vector<std::string>& codecs) {
    const fs::path out = dir / ("song." + ext);
    // Input 0 is the tone and input 1 the cover, and both are mapped. The video stream is then
    // marked attached_pic so it is stored as cover art rather than as a video track.
    std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=d=6", "-i", cover.string(), "-map", "0", "-map", "1"};
    args.insert(args.end(), codecs.begin(), codecs.end());
    args.insert(args.end(), {"-disposition:v", "attached_pic", out.string()});
    ffmpeg(args);
    return out;
  }

  // A 6 s tone without a cover.
  fs::path tone(const std::string& ext, const std::vector<std::string>& codecs) {
    const fs::path out = dir / ("tone." + ext);
    std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=d=6"};
    args.insert(args.end(), codecs.begin(), codecs.end());
    args.push_back(out.string());
    ffmpeg(args);
    return out;
  }

  // A 6 s video with English and French audio, subtitles and two chapters.
  fs::path movie() {
    const fs::path out = dir / "movie.mkv";
    // Maps the video, both tones and the subtitles, and takes chapters from input 4. A keyframe
    // every 25 frames gives one per second at 25 fps, so stream copy can cut on whole seconds.
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:d=6", "-f", "lavfi", "-i", "sine=d=6", "-f", "lavfi",
            "-i", "sine=f=880:d=6", "-i", subtitles.string(), "-i", chapters.string(), "-map", "0", "-map", "1",
            "-map", "2", "-map", "3", "-map_chapters", "4", "-c:v", "libx264", "-g", "25", "-c:a", "aac", "-c:s",
            "srt", "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=fra", out.string()});
    return out;
  }
};

// What a published file carries.
struct Carried {
  // Counts each kind as stream_kind names it, so a cover picture is counted apart from video.
  int video = 0, audio = 0, subtitle = 0, cover = 0;
  std::vector<std::string> languages;
  std::size_t chapters = 0;
};

Carried carried(const fs::path& file) {
  auto p = probe(test::real_engine(), file);
  EXPECT_TRUE(p.ok()) << file;
  Carried c;
  if (!p.ok()) return c;
  for (const auto& s : p->streams) {
    const auto kind = stream_kind(s);
    if (kind == "video") ++c.video;
    if (kind == "audio") {
      ++c.audio;
      // Only languages other than "und" are recorded, so untagged audio tracks leave the list
      // empty.
      if (s.language && *s.language != "und") c.languages.push_back(*s.language);
    }
    if (kind == "subtitle") ++c.subtitle;
    if (kind == "cover") ++c.cover;
  }
  c.chapters = p->chapters.size();
  return c;
}

// After a failed expectation this returns an empty list, so a caller's size check fails instead of
// the test crashing.
std::vector<fs::path> published(const fs::path& folder) {
  auto files = collect_media_files(folder);
  EXPECT_TRUE(files.ok()) << folder;
  return files.ok() ? *files : std::vector<fs::path>{};
}

// Splits each input into 2.5 s parts, checks what each part carries, then merges the parts and
// checks the joined file. A 6 s input gives three parts. In compatible mode the 2.5–5 s part
// contains the 3 s chapter boundary and so holds both chapters, giving {1, 2, 1}. The "mp3 cover,
// compatible" case reuses song.mp3, which exists because the array initializers run in order.
// Compatible mode keeps only the first audio track, which is why it reports the second audio and
// the subtitle as dropped.
TEST(StreamsRealRun, CoversLanguagesSubtitlesAndChaptersSurviveSplitAndMerge) {
  Fixtures fx;
  struct Case {
    std::string name;
    fs::path input;
    ProcessingMode mode;
    int video, audio, subtitle, cover;
    std::vector<std::string> languages;
    std::vector<std::size_t> part_chapters;  // per part of a 2.5 s split of 6 s
    std::size_t merged_chapters;
    std::vector<std::string> dropped_kinds;
  } cases[] = {
      {"mp3 cover, fast", fx.song("mp3", {"-c:a", "libmp3lame", "-c:v", "mjpeg"}), ProcessingMode::Fast, 0, 1, 0, 1,
       {}, {0, 0, 0}, 0, {}},
      {"m4a cover, fast", fx.song("m4a", {"-c:a", "aac", "-c:v", "mjpeg"}), ProcessingMode::Fast, 0, 1, 0, 1, {},
       {0, 0, 0}, 0, {}},
      // A FLAC part's header still counts the whole input's samples, which the
      // validator refuses; the cover goes into the parts of a compatible split.
      {"flac cover, compatible", fx.song("flac", {"-c:a", "flac", "-c:v", "png"}), ProcessingMode::Compatible, 0, 1, 0,
       1, {}, {0, 0, 0}, 0, {}},
      {"mp3 cover, compatible", fx.dir / "song.mp3", ProcessingMode::Compatible, 0, 1, 0, 1, {}, {0, 0, 0}, 0, {}},
      {"wav, fast", fx.tone("wav", {"-c:a", "pcm_s16le"}), ProcessingMode::Fast, 0, 1, 0, 0, {}, {0, 0, 0}, 0, {}},
            // Stream copy cuts at the key frames, one a second: at 3 s and 5 s.
      {"mkv tracks, fast", fx.movie(), ProcessingMode::Fast, 1, 2, 1, 0, {"eng", "fra"}, {1, 1, 1}, 2, {}},
      {"mkv tracks, compatible", fx.dir / "movie.mkv", ProcessingMode::Compatible, 1, 1, 0, 0, {"eng"}, {1, 2, 1}, 2,
       {"audio", "subtitle"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder names include spaces from the case names, and each case gets its own parts and
    // joined folders.
    const fs::path parts = fx.dir / ("parts " + c.name);
    auto split = split_time(test::real_engine(), c.input, parts, c.mode, 2.5);
    ASSERT_TRUE(split.ok()) << split.error().full_text();
    std::vector<std::string> dropped;
    // Only the kinds of the dropped entries are compared, and in their reported order.
    for (const auto& d : split->dropped) dropped.push_back(d.kind);
    EXPECT_EQ(dropped, c.dropped_kinds);
    const auto files = published(parts);
    ASSERT_EQ(files.size(), c.part_chapters.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(files[i].filename().string());
      const auto got = carried(files[i]);
      EXPECT_EQ(got.video, c.video);
      EXPECT_EQ(got.audio, c.audio);
      EXPECT_EQ(got.subtitle, c.subtitle);
      EXPECT_EQ(got.cover, c.cover);
      EXPECT_EQ(got.languages, c.languages);
      EXPECT_EQ(got.chapters, c.part_chapters[i]);
    }

    // Joining the parts again, in the parts' own container for a fast split.
    const fs::path joined = fx.dir / ("joined " + c.name);
    auto merged = merge(test::real_engine(), files, joined, c.mode);
    ASSERT_TRUE(merged.ok()) << merged.error().full_text();
    const auto out = published(joined);
    ASSERT_EQ(out.size(), 1u);
    const auto got = carried(out[0]);
    EXPECT_EQ(got.video, c.video);
    EXPECT_EQ(got.audio, c.audio);
    EXPECT_EQ(got.subtitle, c.subtitle);
    EXPECT_EQ(got.cover, c.cover);
    EXPECT_EQ(got.chapters, c.merged_chapters);
  }
}

// Merges an MP3 with a cover and one without, in both orders. Each time, the output must carry one
// audio stream and one cover.
TEST(StreamsRealRun, SameSongWithAndWithoutCoverJoinsByStreamCopy) {
  Fixtures fx;
  const auto with_cover = fx.song("mp3", {"-c:a", "libmp3lame", "-c:v", "mjpeg"});
  const auto plain = fx.tone("mp3", {"-c:a", "libmp3lame"});
  for (const auto& inputs : {std::vector<fs::path>{with_cover, plain}, std::vector<fs::path>{plain, with_cover}}) {
    // The first input's stem, song or tone, keeps the two output folders apart.
    const fs::path out = fx.dir / ("joined-" + inputs[0].stem().string());
    auto r = merge(test::real_engine(), inputs, out, ProcessingMode::Fast);
    ASSERT_TRUE(r.ok()) << r.error().full_text();
    const auto got = carried(published(out).at(0));
    EXPECT_EQ(got.audio, 1);
    EXPECT_EQ(got.cover, 1);  // the cover of whichever input has one
  }
}

TEST(StreamsRealRun, CoverDroppedAndReportedWhereTheContainerCannotHoldIt) {
  Fixtures fx;
  // Matroska shows an attached image as cover art, but cannot be given one
  // back by stream copy.
  const fs::path mka = fx.dir / "song.mka";
  ffmpeg({"-f", "lavfi", "-i", "sine=d=6", "-attach", fx.cover.string(), "-metadata:s:t", "mimetype=image/png",
          "-c:a", "libvorbis", mka.string()});
  // The fast split keeps .mka parts, reports the attachment as the single dropped cover, and each
  // part still holds its audio.
  auto r = split_time(test::real_engine(), mka, fx.dir / "mka-parts", ProcessingMode::Fast, 2.5);
  ASSERT_TRUE(r.ok()) << r.error().full_text();
  ASSERT_EQ(r->dropped.size(), 1u);
  EXPECT_EQ(r->dropped[0].kind, "cover");
  EXPECT_EQ(r->dropped[0].reason, "mka output cannot hold cover art");
  for (const auto& f : published(fx.dir / "mka-parts")) EXPECT_EQ(carried(f).audio, 1);
}

// Base64 encoding: each group of three bytes becomes four 6-bit digits. A trailing single byte
// gives two digits plus "==", and a trailing pair gives three digits plus "=". For example, "ab"
// encodes to three digits and one '='.
std::string base64(const std::string& bytes) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    // Shifts of 18, 12, 6 and 0 take the four 6-bit groups from the most to the least significant.
    for (int k = 18; k >= 0; k -= 6) out.push_back(digits[(v >> k) & 63]);
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(digits[(v >> 18) & 63]);
    out.push_back(digits[(v >> 12) & 63]);
    // With only one trailing byte, the third position is padding too.
    out.push_back(i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

TEST(StreamsRealRun, OggWithCoverSplitsAndReportsTheCover) {
  Fixtures fx;
  // Ogg carries a cover as a FLAC picture block in a comment.
  std::ifstream png(fx.cover, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(png)), std::istreambuf_iterator<char>());
  // Encodes a 32-bit value as four big-endian bytes.
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  // The 9 is the byte length of "image/png", the two 64s match the 64x64 cover made by Fixtures,
  // and the field just before the data holds the PNG's size in bytes.
  const std::string block = be32(3) + be32(9) + "image/png" + be32(0) + be32(64) + be32(64) + be32(24) + be32(0) +
                            be32(static_cast<std::uint32_t>(data.size())) + data;
  const fs::path ogg = fx.dir / "song.ogg";
  // The base64 block is stored as a tag on the Vorbis audio stream, and the probe below must see
  // it as one cover.
  ffmpeg({"-f", "lavfi", "-i", "sine=d=6", "-c:a", "libvorbis", "-metadata:s:a:0",
          "METADATA_BLOCK_PICTURE=" + base64(block), ogg.string()});
  ASSERT_EQ(carried(ogg).cover, 1);

  // Fast mode keeps .ogg parts, so the cover at index 1 is reported as dropped.
  auto r = split_time(test::real_engine(), ogg, fx.dir / "ogg-parts", ProcessingMode::Fast, 2.5);
  ASSERT_TRUE(r.ok()) << r.error().full_text();
  EXPECT_EQ(r->dropped, (std::vector<DroppedStream>{{1, "cover", "ogg output cannot hold cover art"}}));
  // Re-encoded into M4A, the parts carry the cover.
  auto c = split_time(test::real_engine(), ogg, fx.dir / "m4a-parts", ProcessingMode::Compatible, 2.5);
  ASSERT_TRUE(c.ok()) << c.error().full_text();
  for (const auto& f : published(fx.dir / "m4a-parts")) EXPECT_EQ(carried(f).cover, 1) << f;
}

// Every container the fast mode accepts splits and joins again by stream copy.
TEST(FastContainers, SplitAndJoinByStreamCopy) {
  // Each case writes a 6 s input in a container that fast_extension accepts, splits it every 2 s
  // by stream copy, and checks that every part keeps the input's extension. Merging the parts must
  // then publish exactly merged.<ext>. Video inputs get a keyframe every 25 frames, one per
  // second, so 2 s cuts are possible; the gsm and 3gp audio use forced sample rates.
  TempDir dir;
  struct Case {
    std::string ext;
    bool video;
    std::vector<std::string> codecs;
  } cases[] = {
      {"opus", false, {"-c:a", "libopus"}},
      {"oga", false, {"-c:a", "libvorbis"}},
      {"webm", false, {"-c:a", "libopus"}},
      {"mka", false, {"-c:a", "libvorbis"}},
      {"mkv", false, {"-c:a", "libopus"}},
      {"aiff", false, {"-c:a", "pcm_s16be"}},
      {"aif", false, {"-c:a", "pcm_s16be"}},
      {"caf", false, {"-c:a", "alac"}},
      {"gsm", false, {"-ar", "8000", "-c:a", "libgsm"}},
      {"ac3", false, {"-c:a", "ac3"}},
      {"mp2", false, {"-c:a", "mp2"}},
      {"wma", false, {"-c:a", "wmav2"}},
      {"ts", true, {"-c:v", "libx264", "-g", "25", "-c:a", "aac"}},
      {"m2ts", true, {"-c:v", "libx264", "-g", "25", "-c:a", "aac"}},
      {"mts", true, {"-c:v", "libx264", "-g", "25", "-c:a", "aac"}},
      {"avi", true, {"-c:v", "mpeg4", "-g", "25", "-c:a", "libmp3lame"}},
      {"ogv", true, {"-c:v", "libtheora", "-g", "25", "-c:a", "libvorbis"}},
      {"ogg", true, {"-c:v", "libtheora", "-g", "25", "-c:a", "libvorbis"}},
      {"m4v", true, {"-c:v", "libx264", "-g", "25", "-an"}},
      {"3gp", true, {"-c:v", "libx264", "-g", "25", "-c:a", "aac", "-ar", "16000"}},
      {"flv", true, {"-c:v", "libx264", "-g", "25", "-c:a", "aac"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    const fs::path input = dir / ((c.video ? "clip." : "tone.") + c.ext);
    std::vector<std::string> args;
    if (c.video) {
      args = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:d=6", "-f", "lavfi", "-i", "sine=d=6"};
    } else {
      args = {"-f", "lavfi", "-i", "sine=d=6"};
    }
    args.insert(args.end(), c.codecs.begin(), c.codecs.end());
    args.push_back(input.string());
    ffmpeg(args);
    ASSERT_TRUE(fast_extension(input, c.video ? MediaKind::Video : MediaKind::Audio).ok());

    const fs::path parts = dir / ("parts-" + c.ext);
    auto split = split_time(test::real_engine(), input, parts, ProcessingMode::Fast, 2);
    ASSERT_TRUE(split.ok()) << split.error().full_text();
    const auto files = published(parts);
    // Only a lower bound is checked: two or more parts show that the 6 s input was actually cut.
    ASSERT_GE(files.size(), 2u);
    for (const auto& f : files) EXPECT_EQ(f.extension(), "." + c.ext);
    auto merged = merge(test::real_engine(), files, dir / ("joined-" + c.ext), ProcessingMode::Fast);
    ASSERT_TRUE(merged.ok()) << merged.error().full_text();
    // The joined folder must contain the single merged file and nothing else, such as staging
    // entries.
    EXPECT_EQ(test::entries(dir / ("joined-" + c.ext)), std::vector<std::string>{"merged." + c.ext});
  }
}

}  // namespace
}  // namespace tovalin::engine
