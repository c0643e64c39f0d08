/*
 * Exercises split_time end to end against the system ffmpeg and ffprobe. A temporary folder shared
 * by the whole suite holds three generated inputs, and each test writes into its own out_ folder.
 * Helpers list folders, detect ".tovalin-" staging entries and probe the durations of published
 * parts. The cases cover successful splits in both modes, refused requests, a failing substitute
 * ffmpeg, validation and cancellation failures, and file names that FFmpeg could misread. Every
 * failure case checks that neither the output folder nor any staging entry remains.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/output/transaction.hpp"
#include <sys/stat.h>

#include <fstream>

#include "engine/probe/discovery.hpp"
#include "engine/operations/segment.hpp"
#include "engine/output/validator.hpp"
#include "tests/support/media.hpp"

namespace tovalin::engine {
namespace {
namespace fs = std::filesystem;

// Builds a fresh engine on each call, so a test that changes its copy (as the failing-ffmpeg test
// does) never affects the others.
Engine system_engine() { return Engine{test::system_ffmpeg(), test::system_ffprobe(), std::nullopt}; }

// Sorting makes comparisons against expected vectors independent of directory order. Because the
// error_code overload is used, a missing or unreadable dir yields an empty vector instead of
// throwing.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// rfind with position 0 matches only at the start of a name, so only entries beginning with
// ".tovalin-" count as staging leftovers.
bool has_staging(const fs::path& dir) {
  for (const auto& n : names_in(dir)) {
    if (n.rfind(".tovalin-", 0) == 0) return true;
  }
  return false;
}

// Returns -1 when probing fails or no duration is reported. EXPECT_NEAR against a positive target
// then fails visibly instead of the test crashing.
double duration_of(const fs::path& file) {
  auto p = probe(system_engine(), file);
  EXPECT_TRUE(p.ok()) << p.error().full_text();
  if (!p) return -1;
  auto d = p->duration();
  return d ? *d : -1;
}

// Runs split_time and returns its error text ("ok" on success), with the
// summary line of what it published (the engine itself prints nothing).
std::string split(const Engine& engine, const fs::path& input, const fs::path& output, ProcessingMode mode,
                  double seconds, std::string* printed = nullptr) {
  // Stdout is captured only around split_time itself, so the summary line formatted below is not
  // counted as engine output.
  testing::internal::CaptureStdout();
  auto r = split_time(engine, input, output, mode, seconds);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // On failure, printed is set to an empty string, so a caller comparing it with a JSON line sees
  // a mismatch rather than stale text.
  if (printed) *printed = r.ok() ? task_result_line(r->task, r->folder, r->files.size(), r->attempts) : std::string();
  return r.ok() ? "ok" : r.error().full_text();
}

class SplitTimeTest : public testing::Test {
 protected:
  // Runs once before the suite's first test. The inputs under media_ are only read by the tests,
  // which write into their own out_.
  static void SetUpTestSuite() {
    media_ = new test::TempDir();
    // One keyframe a second, so fast splits can cut every 2 s.
    test::make_video(*media_ / "clip.mp4", 6, 160, 120, 25, true);
    // A five-second 440 Hz stereo tone at 22050 Hz, so the 2 s splits below end with a 1 s part.
    test::make_media(*media_ / "tone.wav", {"sine=frequency=440:sample_rate=22050:duration=5"}, {"-ac", "2"});
    // A single keyframe: stream copy cannot cut it anywhere.
    test::make_media(*media_ / "onekey.mp4", {"testsrc2=size=160x120:rate=25:duration=6"},
                     {"-c:v", "libx264", "-preset", "ultrafast", "-g", "1000", "-pix_fmt", "yuv420p"});
  }
  // Deleting the TempDir removes the generated inputs. Resetting the pointer keeps any later use
  // from reaching the freed object.
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }
  static fs::path media(const std::string& name) { return *media_ / name; }

  // A non-static member, so each test gets its own TempDir instance and outputs of different tests
  // never collide.
  test::TempDir out_;
  static test::TempDir* media_;
};
test::TempDir* SplitTimeTest::media_ = nullptr;

// Each case splits a real input and checks the names, per-part durations within 0.15 s, the
// absence of staging entries and the summary JSON. For example, clip.mp4 lasts 6 s, so 2.5 s
// compatible parts come out as 2.5, 2.5 and 1 s, while tone.wav lasts 5 s and gives 2, 2 and 1 s.
// Compatible mode turns WAV into .m4a parts; fast mode keeps .wav.
TEST_F(SplitTimeTest, RealSplitsPublishValidatedParts) {
  struct Case {
    std::string input;
    ProcessingMode mode;
    double seconds;
    std::vector<std::string> files;
    std::vector<double> durations;
  } cases[] = {
      {"clip.mp4", ProcessingMode::Fast, 2, {"segment-000.mp4", "segment-001.mp4", "segment-002.mp4"}, {2, 2, 2}},
      {"clip.mp4", ProcessingMode::Compatible, 2.5, {"segment-000.mp4", "segment-001.mp4", "segment-002.mp4"},
       {2.5, 2.5, 1}},
      {"tone.wav", ProcessingMode::Fast, 2, {"segment-000.wav", "segment-001.wav", "segment-002.wav"}, {2, 2, 1}},
      {"tone.wav", ProcessingMode::Compatible, 2, {"segment-000.m4a", "segment-001.m4a", "segment-002.m4a"},
       {2, 2, 1}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own outN folder. The parts folder sits one level deeper so the check
    // below can scan its parent for leftover staging entries.
    const fs::path output = out_ / fmt::format("out{}", n++) / "parts";
    std::string printed;
    ASSERT_EQ(split(system_engine(), media(c.input), output, c.mode, c.seconds, &printed), "ok") << c.input;
    EXPECT_EQ(names_in(output), c.files) << c.input;
    // Bounded by both vector sizes, so a case with a shorter durations list cannot index past its
    // end.
    for (std::size_t i = 0; i < c.files.size() && i < c.durations.size(); ++i) {
      EXPECT_NEAR(duration_of(output / c.files[i]), c.durations[i], 0.15) << c.input << " " << c.files[i];
    }
    EXPECT_FALSE(has_staging(output.parent_path()));
    // The summary keys are in alphabetical order, and "files" is the count of published parts. The
    // doubled braces are fmt escapes for literal braces.
    EXPECT_EQ(printed, fmt::format(R"({{"files":{},"output":"{}","status":"ok","task":"split-time"}})", c.files.size(),
                                   output.string()));
  }
}

TEST_F(SplitTimeTest, CompatibleVideoIsReencodedToH264WithAudio) {
  const fs::path output = out_ / "parts";
  // 6 s split every 3 s gives two parts, so segment-001.mp4 is the second and last one.
  ASSERT_EQ(split(system_engine(), media("clip.mp4"), output, ProcessingMode::Compatible, 3), "ok");
  auto p = probe(system_engine(), output / "segment-001.mp4");
  ASSERT_TRUE(p.ok());
  ASSERT_NE(p->video(), nullptr);
  EXPECT_EQ(p->video()->codec_name.value_or(""), "h264");
  ASSERT_NE(p->audio(), nullptr);
  EXPECT_EQ(p->audio()->codec_name.value_or(""), "aac");
}

// Every refusal is checked for its exact error text. Durations equal to or longer than the 6 s
// clip are refused, just like zero, negative, NaN and infinite ones.
TEST_F(SplitTimeTest, RefusedRequestsCreateNothing) {
  struct Case {
    double seconds;
    std::string error;
  } cases[] = {
      {0, "segment duration must be greater than zero"},
      {-1, "segment duration must be greater than zero"},
      {std::nan(""), "segment duration must be greater than zero"},
      {INFINITY, "segment duration must be greater than zero"},
      {6, "segment duration must be shorter than the input"},
      {7, "segment duration must be shorter than the input"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split(system_engine(), media("clip.mp4"), out_ / "sub" / "parts", ProcessingMode::Fast, c.seconds),
              c.error);
  }
  EXPECT_EQ(split(system_engine(), out_ / "missing.mp4", out_ / "parts", ProcessingMode::Fast, 1),
            "input file does not exist: " + (out_ / "missing.mp4").string());
  // A valid MP4 saved under an .rmvb name, so the refusal can come only from the extension, not
  // from the content.
  fs::copy_file(media("clip.mp4"), out_ / "movie.rmvb");
  EXPECT_EQ(split(system_engine(), out_ / "movie.rmvb", out_ / "parts", ProcessingMode::Fast, 2),
            "fast mode does not support the input container: rmvb");
  // Only the copied file may exist here, which proves that none of the refused calls created sub,
  // parts or any staging entry.
  EXPECT_EQ(names_in(out_.path()), std::vector<std::string>{"movie.rmvb"});

  // An existing empty folder is enough for the output path to be refused.
  fs::create_directory(out_ / "taken");
  EXPECT_EQ(split(system_engine(), media("clip.mp4"), out_ / "taken", ProcessingMode::Fast, 2),
            "output path already exists: " + (out_ / "taken").string());
}

TEST_F(SplitTimeTest, FailedRunLeavesNothingBehind) {
  // An ffmpeg that writes a part and then fails.
  const fs::path fake = out_ / "fake-ffmpeg";
  std::ofstream(fake) << "#!/bin/sh\nfor a; do last=$a; done\n"
                         "printf partial > \"$(dirname \"$last\")/segment-000.mp4\"\n"
                         "echo 'simulated encoder failure' >&2\nexit 3\n";
  // owner_all grants the owner read, write and execute; without execute the script could not be
  // run as ffmpeg.
  fs::permissions(fake, fs::perms::owner_all);
  Engine engine = system_engine();
  // Only this local copy of the engine points at the fake binary.
  engine.ffmpeg = fake;
  const fs::path output = out_ / "target" / "parts";
  EXPECT_EQ(split(engine, media("clip.mp4"), output, ProcessingMode::Fast, 2),
            "ffmpeg failed (exit status: 3): simulated encoder failure");
  EXPECT_FALSE(fs::exists(output));
  EXPECT_FALSE(has_staging(output.parent_path()));
}

TEST_F(SplitTimeTest, ValidationFailureLeavesNothingBehind) {
  const fs::path output = out_ / "parts";
  // onekey.mp4 has one keyframe in 6 s, so stream copy yields one part where a 2 s split expects
  // three or four. rfind at position 0 requires only the message prefix to match.
  const std::string error = split(system_engine(), media("onekey.mp4"), output, ProcessingMode::Fast, 2);
  EXPECT_EQ(error.rfind("keyframes cannot satisfy the requested split; use "
                        "compatible mode: split output-count mismatch: expected=3..=4 actual=1",
                        0),
            0u)
      << error;
  EXPECT_FALSE(fs::exists(output));
  EXPECT_FALSE(has_staging(out_.path()));
  // The same input splits in compatible mode, which places keyframes itself.
  EXPECT_EQ(split(system_engine(), media("onekey.mp4"), output, ProcessingMode::Compatible, 2), "ok");
  // 6 s in 2 s parts gives exactly three files.
  EXPECT_EQ(names_in(output).size(), 3u);
}

// Both variants must end with "task cancelled" and leave neither the output folder nor staging
// entries, so the cleanup holds whether cancellation is seen before or during the work.
TEST_F(SplitTimeTest, CancellationLeavesNothingBehind) {
  // Cancelled before the segmenter starts, and cancelled by the first
  // progress report (during the segmenter or the validation runs after it).
  for (bool from_progress : {false, true}) {
    EngineControl control;
    if (from_progress) {
      // flag refers to the same atomic as control.cancelled, so the callback's store cancels the
      // run that this control is attached to.
      auto flag = control.cancelled;
      control.progress = std::make_shared<const std::function<void(double)>>([flag](double) { flag->store(true); });
    } else {
      control.cancelled->store(true);
    }
    Engine engine = with_control(system_engine(), control);
    const fs::path output = out_ / "parts";
    EXPECT_EQ(split(engine, media("clip.mp4"), output, ProcessingMode::Compatible, 2), "task cancelled")
        << from_progress;
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(has_staging(out_.path()));
  }
}

// The folders and input names contain printf-style % patterns, quotes, non-ASCII text, a leading
// dash and protocol prefixes. Each must be split as a plain local file into three parts of the 5 s
// tone.
TEST_F(SplitTimeTest, AnyFolderOrInputNameIsReadAsALocalFile) {
  // Names that FFmpeg would otherwise read as a number format, a protocol or
  // an option.
  const std::string folders[] = {"100%_parts %03d %s%%", "with space 'single' \"double\" 分割 ÿ", "-dash",
                                 "pipe:1"};
  const std::string inputs[] = {"concat:a|b.wav", "http:x.wav", "-i 100%d 声音 'q'.wav"};
  for (const auto& folder : folders) {
    const fs::path output = out_ / folder / "parts";
    ASSERT_EQ(split(system_engine(), media("tone.wav"), output, ProcessingMode::Fast, 2), "ok") << folder;
    EXPECT_EQ(names_in(output), (std::vector<std::string>{"segment-000.wav", "segment-001.wav", "segment-002.wav"}))
        << folder;
  }
  fs::create_directory(out_ / "in");
  for (const auto& name : inputs) {
    fs::copy_file(media("tone.wav"), out_ / "in" / name);
    // The output folder name is derived from the input name, so each case gets a fresh destination
    // that does not yet exist.
    const fs::path output = out_ / "in" / (name + "_parts");
    ASSERT_EQ(split(system_engine(), out_ / "in" / name, output, ProcessingMode::Fast, 2), "ok") << name;
    EXPECT_EQ(names_in(output).size(), 3u) << name;
  }
  // "pipe:1" has no extension, so only the compatible mode takes it.
  fs::copy_file(media("tone.wav"), out_ / "in" / "pipe:1");
  EXPECT_EQ(split(system_engine(), out_ / "in" / "pipe:1", out_ / "in" / "pipe_parts", ProcessingMode::Compatible, 2),
            "ok");
  EXPECT_EQ(names_in(out_ / "in" / "pipe_parts").size(), 3u);
}

// Switches the working directory so "-y.wav" and "-parts" are relative names beginning with a
// dash. The directory is restored before any assertion, so a failure cannot leave the process in
// out_.
TEST_F(SplitTimeTest, RelativeNamesStartingWithADash) {
  const fs::path before = fs::current_path();
  fs::current_path(out_.path());
  fs::copy_file(media("tone.wav"), "-y.wav");
  const std::string result = split(system_engine(), "-y.wav", "-parts", ProcessingMode::Fast, 2);
  fs::current_path(before);
  EXPECT_EQ(result, "ok");
  EXPECT_EQ(names_in(out_ / "-parts").size(), 3u);
}

// Writes a 4 s video and overwrites a third of its size, starting at the midpoint, with the byte
// 0x55. For example, in a 30000-byte file, bytes 15000 to 24999 change. Probe must still succeed
// while bounded_decode fails with an ffmpeg exit status.
TEST_F(SplitTimeTest, BoundedDecodeCatchesACorruptOutput) {
  // A real file whose middle is overwritten: probing still works (the index
  // is intact) but decoding with -xerror fails.
  const fs::path file = out_ / "broken.mp4";
  test::make_video(file, 4, 160, 120, 25, false);
  {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0, std::ios::end);
    const auto size = static_cast<std::streamoff>(f.tellp());
    f.seekp(size / 2);
    const std::string garbage(size / 3, '\x55');
    f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  EXPECT_TRUE(probe(system_engine(), file).ok());
  auto r = bounded_decode(system_engine(), {file});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().full_text().rfind("ffmpeg failed (exit status: ", 0), 0u) << r.error().full_text();
  // An intact file passes.
  EXPECT_TRUE(bounded_decode(system_engine(), {media("clip.mp4"), media("tone.wav")}).ok());
}

}  // namespace
}  // namespace tovalin::engine
