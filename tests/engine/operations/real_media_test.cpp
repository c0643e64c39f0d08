// Real runs of every split and the merge over small generated files of the
// kinds that trip simple timing assumptions: variable frame rate, FLAC, audio
// and video of different lengths, inputs that start late, a tail of a few
// milliseconds, and truncated downloads.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/error.hpp"
#include "engine/operations/merge.hpp"
#include "engine/operations/segment.hpp"
#include "engine/operations/silence.hpp"
#include "engine/operations/size_split.hpp"
#include "engine/output/validator.hpp"
#include "engine/probe/truncation.hpp"
#include "tests/engine/operations/ops_fixtures.hpp"

namespace tovalin::engine {
namespace {
namespace fs = std::filesystem;
using test::make_media;

// Runs ffmpeg with the given arguments (for fixtures make_media cannot
// describe, such as an input offset).
void ffmpeg(std::vector<std::string> args, const fs::path& out) {
  args.insert(args.begin(), {test::system_ffmpeg().string(), "-hide_banner", "-loglevel", "error", "-nostdin", "-y"});
  args.push_back(out.string());
  std::string log;
  ASSERT_EQ(test::run_program(args, &log), 0) << out << ": " << log;
}

// The first `fraction` of a file's bytes, as an interrupted download leaves it.
void truncate_copy(const fs::path& from, const fs::path& to, double fraction) {
  std::ifstream in(from, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream(to, std::ios::binary) << bytes.substr(0, static_cast<std::size_t>(bytes.size() * fraction));
}

const std::vector<std::string> kSmallVideo = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                              "-g",   "25",      "-c:a",    "aac",       "-b:a",     "64k"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string video_src(double seconds) {
  return "testsrc2=size=160x120:rate=25:duration=" + std::to_string(seconds);
}
std::string tone_src(double seconds) {
  return "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds);
}

class RealMedia : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    const auto& d = dir_->path();
    // Frames 3, 4 and 5 of every ten dropped, timing kept: 70 frames in 4 s.
    make_media(d / "vfr.mp4", {video_src(4), tone_src(4)},
               with({"-vf", "select='not(between(mod(n,10),3,5))'", "-fps_mode", "vfr"}, kSmallVideo));
    // Noise at 96 kHz compresses badly, so the file is big enough for a size split.
    make_media(d / "noise.flac", {"anoisesrc=d=6:c=white:r=96000:a=0.5"}, {"-sample_fmt", "s16"});
    // Video 5 s, audio 4 s, no -shortest: the input itself drifts by 1 s.
    make_media(d / "drift.mp4", {video_src(5), tone_src(4)}, kSmallVideo);
    make_media(d / "late.mkv", {video_src(6), tone_src(6)}, with(kSmallVideo, {"-output_ts_offset", "66"}));
    make_media(d / "late.mp4", {video_src(6), tone_src(6)}, with(kSmallVideo, {"-output_ts_offset", "66"}));
    make_media(d / "fragmented.mp4", {video_src(6), tone_src(6)},
               with(kSmallVideo, {"-output_ts_offset", "66", "-movflags", "frag_keyframe+empty_moov"}));
    make_media(d / "hour.ts", {video_src(6), tone_src(6)}, with(kSmallVideo, {"-output_ts_offset", "3600"}));
    // The audio stream starts one second after the video.
    ffmpeg(with({"-f", "lavfi", "-i", video_src(6), "-itsoffset", "1", "-f", "lavfi", "-i", tone_src(5)},
                kSmallVideo),
           d / "late_audio.mp4");
    // A fixed-time split into 2 s parts leaves a tail of a few milliseconds.
    make_media(d / "tail.mp3", {"sine=frequency=440:sample_rate=44100:duration=6.03"},
               {"-c:a", "libmp3lame", "-b:a", "128k"});

    // Interrupted downloads: the header states 20 s, the bytes hold a fraction.
    make_media(d / "full.mp4", {video_src(20), tone_src(20)}, with(kSmallVideo, {"-movflags", "+faststart"}));
    make_media(d / "full.mp3", {tone_src(20)}, {"-c:a", "libmp3lame", "-b:a", "128k"});
    make_media(d / "full.mkv", {video_src(20), tone_src(20)}, kSmallVideo);
    // Open GOPs: key frames followed by pictures shown before them, which
    // need the pictures before the key frame (H.264 recovery points, HEVC
    // CRA pictures with leading pictures, MPEG-2 open GOPs).
    const std::string gop_src = "testsrc2=size=160x120:rate=25:duration=6";
    make_media(d / "open_gop.mp4", {gop_src},
               {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "3", "-pix_fmt", "yuv420p", "-x264-params",
                "open-gop=1:keyint=50:min-keyint=50:scenecut=0"});
    make_media(d / "cra.mp4", {gop_src},
               {"-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-x265-params",
                "keyint=50:min-keyint=50:scenecut=0:open-gop=1:bframes=3:log-level=error"});
    make_media(d / "open_gop.ts", {gop_src}, {"-c:v", "mpeg2video", "-bf", "2", "-g", "12"});
    // A caption track that runs 4 s past the picture and sound.
    {
      const fs::path srt = d / "late_caption.srt";
      std::ofstream(srt) << "1\n00:00:01,000 --> 00:00:09,000\nhello\n";
      ffmpeg(with({"-f", "lavfi", "-i", video_src(5), "-f", "lavfi", "-i", tone_src(5), "-i", srt.string(), "-map", "0",
                   "-map", "1", "-map", "2", "-c:s", "mov_text"},
                  kSmallVideo),
             d / "long_caption.mp4");
    }
    // Telephone audio: 8 kHz mu-law PCM, whose packets hold half a second.
    make_media(d / "phone.wav", {"sine=frequency=440:sample_rate=8000:duration=5"}, {"-c:a", "pcm_mulaw"});
    // A DV camera file (PAL DV video with 48 kHz PCM).
    make_media(d / "camera.dv", {"testsrc2=size=720x576:rate=25:duration=5", tone_src(5)}, {"-target", "pal-dv"});
    // A phone video turned a quarter by its display matrix.
    ffmpeg({"-i", (d / "drift.mp4").string(), "-c", "copy", "-metadata:s:v:0", "rotate=90"}, d / "rotated.mp4");
    truncate_copy(d / "full.mp4", d / "cut.mp4", 0.1);
    truncate_copy(d / "full.mp3", d / "cut.mp3", 0.05);
    truncate_copy(d / "full.mkv", d / "cut.mkv", 0.1);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static fs::path fixture(const std::string& name) { return dir_->path() / name; }

  static test::TempDir* dir_;
};
test::TempDir* RealMedia::dir_ = nullptr;

enum class Op { SplitTime, SplitSize, SplitAtPoints, MergeTwice };

struct Row {
  std::string fixture;
  Op op;
  ProcessingMode mode;
  double seconds = 2;               // split-time part length
  std::vector<double> points = {};  // split-at-points cuts
  // Published: the number of files (0 = at least two, for the size split).
  std::size_t files = 0;
  // Refused: the code the failure carries (nothing may be left behind).
  std::optional<ErrorCode> refusal = std::nullopt;
};

constexpr std::uint64_t kSizeLimit = 700000;

Result<StagedOutputs> run(const Row& row, const fs::path& input, const fs::path& out) {
  const Engine engine = test::real_engine();
  switch (row.op) {
    case Op::SplitTime:
      return split_time(engine, input, out, row.mode, row.seconds);
    case Op::SplitSize:
      return split_size(engine, input, out, kSizeLimit, row.mode);
    case Op::SplitAtPoints:
      return split_at_points(engine, input, out, row.points, row.mode);
    case Op::MergeTwice:
      return merge(engine, {input, input}, out, row.mode);
  }
  return Error("unknown operation");
}

// The input's length as the engine counts it (from its first timestamp).
double content_seconds(const fs::path& input) {
  auto probed = probe(test::real_engine(), input);
  EXPECT_TRUE(probed.ok()) << input;
  if (!probed) return 0;
  auto d = probed->duration();
  EXPECT_TRUE(d.ok());
  return d ? *d : 0;
}

TEST_F(RealMedia, EveryKindSplitsAndMergesOrIsRefusedByName) {
  using enum Op;
  const auto fast = ProcessingMode::Fast;
  const auto compatible = ProcessingMode::Compatible;
  const Row rows[] = {
      // Variable frame rate (the compatible split's frame count has its own test below).
      {"vfr.mp4", SplitTime, fast, 2, {}, 2},
      {"vfr.mp4", MergeTwice, compatible, 2, {}, 1},
      // FLAC: every part's header states the part's own length.
      {"noise.flac", SplitTime, fast, 2, {}, 3},
      {"noise.flac", SplitSize, fast, 2, {}, 0},
      {"noise.flac", SplitAtPoints, fast, 0, {2.5}, 2},
      {"noise.flac", MergeTwice, fast, 2, {}, 1},
      // Audio one second shorter than the video in the input itself.
      {"drift.mp4", SplitTime, fast, 2, {}, 3},
      {"drift.mp4", SplitTime, compatible, 2, {}, 3},
      {"drift.mp4", MergeTwice, fast, 2, {}, 1},
      {"drift.mp4", MergeTwice, compatible, 2, {}, 1},
      // Inputs whose first timestamp is 66 s or one hour, or whose audio starts late.
      {"late.mkv", SplitTime, fast, 2, {}, 3},
      {"late.mkv", MergeTwice, fast, 2, {}, 1},
      {"late.mkv", MergeTwice, compatible, 2, {}, 1},
      {"late.mp4", SplitAtPoints, compatible, 0, {3}, 2},
      {"fragmented.mp4", SplitTime, fast, 2, {}, 3},
      {"hour.ts", SplitTime, compatible, 2, {}, 3},
      {"hour.ts", MergeTwice, compatible, 2, {}, 1},
      {"late_audio.mp4", SplitTime, fast, 2, {}, 3},
      // A tail of a few milliseconds folds into the last part.
      {"tail.mp3", SplitTime, fast, 2, {}, 3},
      {"tail.mp3", SplitTime, compatible, 2, {}, 3},
      {"tail.mp3", SplitAtPoints, fast, 0, {3, 5.9}, 2},
      // PCM is cut at the requested sample, not at the packet after it.
      {"phone.wav", SplitTime, fast, 2, {}, 3},
      {"phone.wav", SplitAtPoints, fast, 0, {1.3}, 2},
      // DV: every frame is a key frame; a stream copy splits and joins it.
      {"camera.dv", SplitTime, fast, 2, {}, 3},
      {"camera.dv", MergeTwice, fast, 2, {}, 1},
      // A caption track longer than the media: the media's length counts.
      {"long_caption.mp4", SplitTime, fast, 2, {}, 3},
      {"long_caption.mp4", SplitTime, compatible, 2, {}, 3},
      {"long_caption.mp4", MergeTwice, fast, 2, {}, 1},
      // A rotated video keeps its orientation (checked below).
      {"rotated.mp4", MergeTwice, compatible, 2, {}, 1},
      {"rotated.mp4", SplitTime, compatible, 2, {}, 3},
      // Open GOPs: a stream copy can start no part at their key frames.
      {"open_gop.mp4", SplitTime, fast, 2, {}, 0, ErrorCode::FastSplitTiming},
      {"cra.mp4", SplitTime, fast, 2, {}, 0, ErrorCode::FastSplitTiming},
      {"open_gop.ts", SplitTime, fast, 2, {}, 0, ErrorCode::FastSplitTiming},
      {"open_gop.mp4", SplitTime, compatible, 2, {}, 3},
      {"cra.mp4", SplitAtPoints, compatible, 0, {2.5}, 2},
      // Truncated downloads are refused before any work.
      {"cut.mp4", SplitTime, fast, 2, {}, 0, ErrorCode::InputTruncated},
      {"cut.mp4", MergeTwice, fast, 2, {}, 0, ErrorCode::InputTruncated},
      {"cut.mp3", SplitAtPoints, fast, 0, {5}, 0, ErrorCode::InputTruncated},
      {"cut.mkv", SplitTime, compatible, 2, {}, 0, ErrorCode::InputTruncated},
  };
  int n = 0;
  for (const auto& row : rows) {
    const fs::path input = fixture(row.fixture);
    const fs::path out = dir_->path() / ("out" + std::to_string(++n));
    const std::string label = row.fixture + " op " + std::to_string(static_cast<int>(row.op)) +
                              (row.mode == fast ? " fast" : " compatible");
    auto r = run(row, input, out);
    if (row.refusal) {
      ASSERT_FALSE(r.ok()) << label;
      EXPECT_EQ(r.error().code(), *row.refusal) << label << ": " << r.error().full_text();
      test::expect_nothing_left(dir_->path(), out);
      continue;
    }
    ASSERT_TRUE(r.ok()) << label << ": " << r.error().full_text();
    const auto files = test::entries(out);
    if (row.files == 0) {
      EXPECT_GE(files.size(), 2u) << label;
    } else {
      EXPECT_EQ(files.size(), row.files) << label;
    }
    // Every published file states its own length, and the lengths add up
    // to the input's content (twice it for a merge).
    const double expected = content_seconds(input) * (row.op == MergeTwice ? 2 : 1);
    double total = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const double d = content_seconds(out / files[i]);
      total += d;
      // A fast split of video cuts at key frames; everything else on time.
      const bool on_time = row.mode == compatible || input.extension() == ".flac" || input.extension() == ".mp3" ||
                           input.extension() == ".wav";
      if (row.op == SplitTime && on_time && i + 1 < files.size()) {
        EXPECT_NEAR(d, row.seconds, 0.3) << label << " " << files[i];
      }
      if (row.op == SplitSize) {
        EXPECT_LE(fs::file_size(out / files[i]), kSizeLimit) << label;
      }
    }
    EXPECT_NEAR(total, expected, 0.5) << label;
    // Every file shows the picture upright and the shape the source shows.
    if (row.fixture == "rotated.mp4") {
      const auto shape = [](const fs::path& f) {
        const std::string w = test::probe_entry(f, "stream=width", "V:0"), h = test::probe_entry(f, "stream=height", "V:0");
        const std::string turn = test::probe_entry(f, "stream_side_data=rotation", "V:0");
        const bool sideways = !turn.empty() && std::abs(std::stoi(turn)) % 180 == 90;
        return sideways ? h + "x" + w : w + "x" + h;
      };
      for (const auto& name : files) EXPECT_EQ(shape(out / name), shape(input)) << label << " " << name;
    }
    // Every frame the source shows comes out of the parts, each part
    // decoding from its first frame (a compatible merge changes the rate).
    const bool video = test::probe_entry(input, "stream=codec_type", "V:0") == "video";
    if (video && !(row.op == MergeTwice && row.mode == compatible)) {
      long frames = 0;
      for (const auto& name : files) frames += test::decoded_frames(out / name);
      EXPECT_EQ(frames, test::decoded_frames(input) * (row.op == MergeTwice ? 2 : 1)) << label;
    }
  }
}

TEST_F(RealMedia, PartsCutInsideAnOpenGopFailTheirChecks) {
  // What a plain stream-copy segmenter makes of an open GOP: each part after
  // the first starts with pictures its decoder drops, with an error logged
  // (H.264) or silently (HEVC, MPEG-2), and FFmpeg exits 0 either way.
  const std::pair<const char*, const char*> cases[] = {
      {"open_gop.mp4", "decoder reported errors in segment-001.mp4"},
      {"cra.mp4", "output loses frames at its start: segment-001.mp4"},
      {"open_gop.ts", "output loses frames at its start: segment-001.ts"},
  };
  for (const auto& [name, failure] : cases) {
    const fs::path parts = dir_->path() / (std::string("plain_parts_") + name);
    fs::create_directories(parts);
    const std::string ext = fs::path(name).extension().string();
    ffmpeg({"-i", fixture(name).string(), "-c", "copy", "-f", "segment", "-segment_time", "2", "-reset_timestamps",
            "1"},
           parts / ("segment-%03d" + ext));
    auto input = probe(test::real_engine(), fixture(name));
    ASSERT_TRUE(input.ok()) << name;
    auto files = collect_media_files(parts);
    ASSERT_TRUE(files.ok()) << name;
    ASSERT_GE(files->size(), 2u) << name;
    auto r = validate_split(test::real_engine(), *input, *files, std::nullopt, Unconstrained{});
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error().code(), ErrorCode::ValidationFailed) << name;
    EXPECT_NE(r.error().full_text().find(failure), std::string::npos) << name << ": " << r.error().full_text();
  }
}

TEST_F(RealMedia, CompatibleSplitOfVariableFrameRateKeepsEveryFrame) {
  const fs::path out = dir_->path() / "vfr_frames";
  ASSERT_TRUE(split_time(test::real_engine(), fixture("vfr.mp4"), out, ProcessingMode::Compatible, 2).ok());
  int frames = 0;
  for (const auto& name : test::entries(out)) {
    frames += std::stoi(test::probe_entry(out / name, "stream=nb_frames", "v:0"));
  }
  EXPECT_EQ(frames, 70);
}

TEST_F(RealMedia, TruncationCheckPassesWholeFilesAndNamesTheShortfall) {
  for (const char* whole : {"full.mp4", "full.mp3", "full.mkv", "late.mkv", "hour.ts", "drift.mp4", "vfr.mp4"}) {
    auto probed = probe(test::real_engine(), fixture(whole));
    ASSERT_TRUE(probed.ok()) << whole;
    auto r = check_not_truncated(test::real_engine(), fixture(whole), *probed);
    EXPECT_TRUE(r.ok()) << whole << ": " << r.error().full_text();
  }
  auto probed = probe(test::real_engine(), fixture("cut.mp4"));
  ASSERT_TRUE(probed.ok());
  auto r = check_not_truncated(test::real_engine(), fixture("cut.mp4"), *probed);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code(), ErrorCode::InputTruncated);
  EXPECT_NE(r.error().full_text().find("header states 20."), std::string::npos) << r.error().full_text();
  EXPECT_EQ(r.error().full_text().find("output"), std::string::npos) << r.error().full_text();
}

// The verdict on a file version is made once: planning and the task's start
// check the same bytes. A file that changed in between is read again.
TEST_F(RealMedia, TruncationVerdictIsKeptPerFileVersion) {
  const fs::path file = dir_->path() / "version.mp4";
  fs::copy_file(fixture("full.mp4"), file, fs::copy_options::overwrite_existing);
  auto probed = probe(test::real_engine(), file);
  ASSERT_TRUE(probed.ok());
  Engine no_ffprobe = test::real_engine();
  no_ffprobe.ffprobe = dir_->path() / "no-such-ffprobe";

  ASSERT_TRUE(check_not_truncated(test::real_engine(), file, *probed).ok());
  // Unchanged: answered without starting ffprobe.
  auto again = check_not_truncated(no_ffprobe, file, *probed);
  EXPECT_TRUE(again.ok()) << again.error().full_text();

  // The same name now holds an interrupted download with the same header.
  fs::copy_file(fixture("cut.mp4"), file, fs::copy_options::overwrite_existing);
  auto cut = check_not_truncated(test::real_engine(), file, *probed);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().code(), ErrorCode::InputTruncated);
  // The refusal is kept for that version too.
  auto cut_again = check_not_truncated(no_ffprobe, file, *probed);
  ASSERT_FALSE(cut_again.ok());
  EXPECT_EQ(cut_again.error().code(), ErrorCode::InputTruncated);

  // The whole file back: a new version, read again (the missing ffprobe shows it).
  fs::copy_file(fixture("full.mp4"), file, fs::copy_options::overwrite_existing);
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
  auto reread = check_not_truncated(no_ffprobe, file, *probed);
  ASSERT_FALSE(reread.ok());
  EXPECT_EQ(reread.error().code(), ErrorCode::EngineUnavailable) << reread.error().full_text();
  EXPECT_TRUE(check_not_truncated(test::real_engine(), file, *probed).ok());
}

TEST_F(RealMedia, OutputWithTrailingSlashIsPublishedUnderItsName) {
  const fs::path out = dir_->path() / "slash";
  auto r = split_time(test::real_engine(), fixture("tail.mp3"), fs::path(out.string() + "/"), ProcessingMode::Fast, 2);
  ASSERT_TRUE(r.ok()) << r.error().full_text();
  EXPECT_EQ(test::entries(out).size(), 3u);
  test::expect_nothing_left(dir_->path(), dir_->path() / "no-such-output");
}

}  // namespace
}  // namespace tovalin::engine
