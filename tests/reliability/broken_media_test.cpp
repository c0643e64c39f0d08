// Broken and unusual media through every command: each command answers with
// outputs that probe as media (they have passed the engine's validation) or
// with a coded error, writes nothing else, and leaves the source unchanged.
#include <cstring>
#include <fstream>
#include <functional>
#include <random>

#include "reliability.hpp"

namespace tovalin::test {
namespace {

// Binary mode writes newline and zero bytes unchanged.
void write_bytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Reads the whole file into a string; the test compares the source before and after all
  // operations.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::vector<std::string> kVideoArgs = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                             "-g", "25"};
const std::string kPicture = "testsrc2=size=160x120:rate=25:duration=2";
// A 440 Hz tone that sounds for 0.6 s of each second and is silent for the rest, so the silence
// split has gaps to find.
const std::string kTone = "aevalsrc=exprs=0.5*sin(2*PI*440*t)*lt(mod(t\\,1)\\,0.6):s=44100:d=2";

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct MediaCase {
  const char* label;
  const char* file;
  std::function<void(const fs::path&, const fs::path& scratch)> make;
};

// Each case builds its input at p and keeps intermediate files in scratch, outside the work
// directory whose contents the test checks.
const MediaCase kMedia[] = {
    {"Empty", "empty.mp4", [](const fs::path& p, const fs::path&) { write_bytes(p, ""); }},
    {"Truncated", "truncated.mp4",
     [](const fs::path& p, const fs::path& scratch) {
       // The index of an MP4 is written last: cutting the file loses it.
       make_media(scratch / "whole.mp4", {kPicture, kTone}, with(kVideoArgs, {"-c:a", "aac"}));
       const auto whole = read_bytes(scratch / "whole.mp4");
       // whole.size() * 6 / 10 keeps the first 60 percent; for example, 100,000 bytes become
       // 60,000.
       write_bytes(p, whole.substr(0, whole.size() * 6 / 10));
     }},
    {"TruncatedMatroska", "truncated.mkv",
     [](const fs::path& p, const fs::path& scratch) {
       // Matroska stays readable when cut: the last frames are simply gone.
       make_media(scratch / "whole.mkv", {kPicture, kTone}, with(kVideoArgs, {"-c:a", "aac"}));
       const auto whole = read_bytes(scratch / "whole.mkv");
       write_bytes(p, whole.substr(0, whole.size() * 6 / 10));
     }},
    {"RandomBytes", "random.mkv",
     [](const fs::path& p, const fs::path&) {
       // A fixed seed makes the random file the same on every run.
       std::mt19937 gen(11);
       std::string bytes(200'000, '\0');
       for (auto& b : bytes) b = static_cast<char>(gen());
       write_bytes(p, bytes);
     }},
    {"CoverArtOnly", "cover.mp4",
     [](const fs::path& p, const fs::path&) {
       // A single PNG picture marked as an attached picture, the form cover art takes, with no
       // moving video or audio.
       make_media(p, {"color=c=red:s=64x64:d=0.04"}, {"-frames:v", "1", "-c:v", "png", "-disposition:v:0", "attached_pic"});
     }},
    {"DataStreamOnly", "data.mp4",
     [](const fs::path& p, const fs::path& scratch) {
       std::mt19937 gen(5);
       std::string bytes(4000, '\0');
       for (auto& b : bytes) b = static_cast<char>(gen());
       write_bytes(scratch / "blob.bin", bytes);
       // The bytes are muxed as a data stream into MPEG-TS although the name ends in .mp4, so the
       // extension does not match the content.
       ASSERT_EQ(run_program({system_ffmpeg().string(), "-v", "error", "-y", "-f", "data", "-i",
                              (scratch / "blob.bin").string(), "-map", "0", "-c", "copy", "-f", "mpegts", p.string()}),
                 0);
     }},
    {"DurationFarFromTruth", "lying.mkv",
     [](const fs::path& p, const fs::path& scratch) {
       // Two seconds whose container claims ten minutes (the Matroska
       // segment duration, an 8-byte float in milliseconds, is rewritten).
       make_media(scratch / "true.mkv", {kPicture, kTone}, with(kVideoArgs, {"-c:a", "aac"}));
       auto bytes = read_bytes(scratch / "true.mkv");
       const auto at = bytes.find(std::string("\x44\x89\x88", 3));
       ASSERT_NE(at, std::string::npos);
       const double lie = 600000.0;
       uint64_t bits;
       std::memcpy(&bits, &lie, 8);
       // The double's bits are written most significant byte first, as Matroska stores numbers
       // big-endian, into the eight bytes after the three matched ones.
       for (int i = 0; i < 8; ++i) bytes[at + 3 + i] = static_cast<char>(bits >> (56 - 8 * i));
       write_bytes(p, bytes);
     }},
    {"VariableFrameRate", "vfr.mp4",
     [](const fs::path& p, const fs::path&) {
       // The select keeps the first ten frames and then three of every ten, and -fps_mode vfr
       // keeps the gaps as uneven timestamps instead of duplicating frames.
       make_media(p, {kPicture, kTone},
                  with(kVideoArgs, {"-vf", "select='lt(mod(n\\,10)\\,3)+lt(n\\,10)'", "-fps_mode", "vfr", "-c:a", "aac"}));
     }},
    {"VideoWithoutAudio", "silent.mp4",
     [](const fs::path& p, const fs::path&) { make_media(p, {kPicture}, kVideoArgs); }},
};

class BrokenMedia : public ::testing::TestWithParam<MediaCase> {
 protected:
  TempDir tmp;
  LogCapture logs;
};

TEST_P(BrokenMedia, EveryCommandAnswersWithValidOutputsOrACode) {
  const MediaCase& k = GetParam();
  const fs::path dir = tmp / "work";
  const fs::path scratch = tmp / "scratch";
  fs::create_directories(dir);
  fs::create_directories(scratch);
  const fs::path media = dir / k.file;
  const fs::path good = dir / "good.mp4";
  k.make(media, scratch);
  // An ASSERT inside make only returns from the lambda, so this check is what stops the test
  // there.
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  // A known-good partner for the merge operations, built from the same picture and tone.
  make_media(good, {kPicture, kTone}, with(kVideoArgs, {"-c:a", "aac"}));
  const std::string original = read_bytes(media);

  Commands c({tmp / "config", {}, nullptr, 64});
  c.table().set_up(resource_dir());
  std::map<std::string, std::string> outcome;
  {
    auto o = c.call("probe_media", {{"path", media.string()}});
    // The probe result goes into the summary as "ok" or as the failure description.
    outcome["probe"] = o.ok ? "ok" : describe_failure(o);
    if (o.ok) describe_failure(o);
  }
  const std::string in = media.string();
  const std::string parts = (dir / "parts").string();
  const std::string merged = (dir / "merged").string();
  struct Op {
    std::string label, command;
    app::Json request;
  };
  // 0.7 s gives about three parts of a 2 s input. The broken file comes first in one merge and
  // second in the other, so both positions are tested.
  const Op ops[] = {
      {"split time", "plan_split_time", {{"input", in}, {"output", parts}, {"seconds", 0.7}}},
      {"split time compatible",
       "plan_split_time",
       {{"input", in}, {"output", parts}, {"seconds", 0.7}, {"mode", "compatible"}}},
      {"split size", "plan_split_size", {{"input", in}, {"output", parts}, {"maxBytes", 600'000}}},
      {"split silence",
       "plan_split_silence",
       {{"input", in}, {"output", parts}, {"thresholdDb", -30}, {"minimumSeconds", 0.2}, {"mode", "compatible"}}},
      {"merge", "plan_merge", {{"inputs", {in, good.string()}}, {"output", merged}}},
      {"merge compatible", "plan_merge", {{"inputs", {good.string(), in}}, {"output", merged}, {"mode", "compatible"}}},
  };
  for (const auto& op : ops) {
    // The directory listing before the operation lets expect_only_output check that only the
    // reported output appeared.
    const auto before = tree(dir);
    auto end = run_operation(c, op.command, op.request);
    outcome[op.label] = end.code;
    if (!end.detail.empty()) std::cout << "[media] " << k.label << " " << op.label << ": " << end.detail << std::endl;
    expect_only_output(dir, before, end, std::string(k.label) + " " + op.label);
    // A failed operation only has to leave nothing behind; the probing below applies to successes.
    if (end.code != "ok") continue;
    EXPECT_FALSE(end.snapshot["outputs"].empty()) << k.label << " " << op.label;
    for (const auto& out : end.snapshot["outputs"]) {
      auto p = c.call("probe_media", {{"path", out["path"]}});
      EXPECT_TRUE(p.ok) << k.label << " " << op.label << ": output does not probe: " << p.value.dump();
      if (p.ok) {
        EXPECT_GT(p.value.value("durationSeconds", 0.0), 0.0) << p.value.dump();
      }
    }
    // The next operation asks for the same output name again.
    fs::remove_all(end.output);
  }
  // This is compared after all six operations, so a change by any one of them is caught.
  EXPECT_EQ(read_bytes(media), original) << k.label << ": the source was changed";
  std::string line;
  for (const auto& [op, code] : outcome) line += " " + op + "=" + code;
  std::cout << "[media] " << k.label << ":" << line << std::endl;
}

// The case label becomes the test name suffix, for example
// Media/BrokenMedia.EveryCommandAnswersWithValidOutputsOrACode/Truncated.
INSTANTIATE_TEST_SUITE_P(Media, BrokenMedia, ::testing::ValuesIn(kMedia),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace tovalin::test
