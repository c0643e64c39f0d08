// The program on real media: cuts that end in pauses, several files in one
// run, the split at chapters and a merge's chapter per input.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <map>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/engine/operations/ops_fixtures.hpp"
#include "tests/support/media.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using tovalin::test::probe_duration;
using tovalin::test::run_program;
using tovalin::test::TempDir;

namespace {

// Run keeps the exit status, all text the program wrote, and the lines of that text that are JSON
// records.
struct Run {
  int status = 0;
  std::vector<json> records;  // the JSON lines
  std::string text;           // everything the program wrote
};

// The program path is put first as argv[0]. Only lines that begin with "{" are parsed, so
// human-readable lines mixed into the output are skipped, and json::parse throws if such a line is
// not valid JSON.
Run cli(std::vector<std::string> args) {
  args.insert(args.begin(), TOVALIN_CLI_PROGRAM);
  Run run;
  run.status = run_program(args, &run.text);
  std::istringstream in(run.text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("{")) run.records.push_back(json::parse(line));
  }
  return run;
}

// A fatal ASSERT inside a helper returns only from the helper, so the calling test goes on after a
// failed command.
void must(const std::vector<std::string>& argv) {
  std::string log;
  ASSERT_EQ(run_program(argv, &log), 0) << argv.front() << ": " << log;
}

// A pause holds its start and end in seconds on the joined recording's time line.
struct Pause {
  double start, end;
};

// Spoken sentences joined by silences of known length: `rounds` times the
// same six sentences with pauses of 0.6, 0.8, 0.5, 1.0 and 0.7 s between
// them and 0.9 s between rounds. Returns the pauses, in seconds.
std::vector<Pause> make_speech(const TempDir& dir, const fs::path& mp3, int rounds) {
  const std::vector<std::string> sentences = {
      "The quick brown fox jumps over the lazy dog.",
      "Podcasts are often split before they are sent to a transcription service.",
      "A cut in the middle of a word ruins the part.",
      "Each cut should move into the nearest pause.",
      "This sentence is the fifth one in the fixture.",
      "And this is the last sentence of the recording."};
  // gaps[5], 0.9 s, is the pause after the sixth sentence, so it falls only between rounds.
  const std::vector<double> gaps = {0.6, 0.8, 0.5, 1.0, 0.7, 0.9};
  // sox concatenates every file it is given into the last one, so the paths are appended in
  // playing order and the output goes last.
  std::vector<std::string> join = {"sox"};
  std::vector<Pause> pauses;
  double t = 0;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    const auto raw = dir / ("raw" + std::to_string(i) + ".wav");
    const auto cut = dir / ("s" + std::to_string(i) + ".wav");
    const auto gap = dir / ("g" + std::to_string(i) + ".wav");
    must({"espeak-ng", "-w", raw.string(), sentences[i]});
    // The sentence without the silence espeak puts around it, so the
    // pauses are exactly the gaps.
    must({"sox", raw.string(), cut.string(), "silence", "1", "0.01", "0.5%", "reverse", "silence", "1", "0.01", "0.5%",
          "reverse"});
    // With -n as input, sox writes pure silence of exactly gaps[i] seconds at 22050 Hz, mono,
    // 16-bit.
    must({"sox", "-n", "-r", "22050", "-c", "1", "-b", "16", gap.string(), "trim", "0", std::to_string(gaps[i])});
  }
  // The lengths are measured after trimming, so the pause times below follow the real audio rather
  // than a guess.
  std::vector<double> lengths;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    lengths.push_back(probe_duration(dir / ("s" + std::to_string(i) + ".wav")));
  }
  // t is the running end of what has been joined so far. Each gap after sentence i records the
  // pause [t, t + gap]. The last sentence of the last round gets no gap, so one round gives 5
  // pauses and eight rounds give 8 × 6 − 1 = 47.
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < sentences.size(); ++i) {
      join.push_back((dir / ("s" + std::to_string(i) + ".wav")).string());
      t += lengths[i];
      if (r + 1 == rounds && i + 1 == sentences.size()) break;
      join.push_back((dir / ("g" + std::to_string(i) + ".wav")).string());
      pauses.push_back({t, t + gaps[i]});
      t += gaps[i];
    }
  }
  const auto wav = dir / "speech.wav";
  join.push_back(wav.string());
  must(join);
  must({"ffmpeg", "-loglevel", "error", "-nostdin", "-y", "-i", wav.string(), "-c:a", "libmp3lame", "-b:a", "64k",
        mp3.string()});
  return pauses;
}

// slack widens each pause on both sides; with 0 the time must lie inside a pause, ends included.
bool inside_a_pause(double t, const std::vector<Pause>& pauses, double slack) {
  for (const auto& p : pauses) {
    if (t >= p.start - slack && t <= p.end + slack) return true;
  }
  return false;
}

// Where the published parts meet: the running sum of their durations.
std::vector<double> boundaries(const json& snapshot) {
  // The sum after the last part is the file's end, not a cut, and pop_back drops it, so n parts
  // give n − 1 boundaries to set against the cuts.
  std::vector<double> out;
  double t = 0;
  for (const auto& f : snapshot["outputs"]) {
    t += probe_duration(f["path"].get<std::string>());
    out.push_back(t);
  }
  out.pop_back();
  return out;
}

std::vector<double> numbers(const json& array) {
  std::vector<double> out;
  for (const auto& v : array) out.push_back(v.get<double>());
  return out;
}

// An MP3 frame at 22.05 kHz lasts 26 ms: a stream copy cuts at the frame at
// or after the time asked for.
constexpr double kFrame = 0.03;

TEST(CutAtPauses, DurationSplitCutsInsideThePausesItFinds) {
  TempDir dir;
  const auto speech = dir / "speech.mp3";
  const auto pauses = make_speech(dir, speech, 1);
  const auto music = dir / "music.mp3";
  tovalin::test::make_media(music, {"sine=frequency=330:sample_rate=22050:duration=18"},
                            {"-af", "tremolo=f=2:d=0.5", "-c:a", "libmp3lame", "-b:a", "64k"});
  struct Case {
    fs::path input;
    double seconds, window;
    bool any_pause;
  };
  // The tremolo tone has no pauses, so any_pause is false for it and every cut there must stay
  // where it was asked for.
  const Case cases[] = {{speech, 5, 0.3, true}, {speech, 4, 0.1, true}, {music, 5, 0.3, false}};
  for (const auto& c : cases) {
    // &c - cases is the case's index, so each case writes to its own folder.
    const auto out = dir / ("parts-" + std::to_string(&c - cases));
    auto run = cli({"split-time", c.input.string(), "-s", std::to_string(c.seconds), "--at-pauses", "--pause-window",
                    std::to_string(c.window), "-o", out.string(), "--json", "-q"});
    ASSERT_EQ(run.status, 0) << run.text;
    // With --json and -q the run yields two records: the plan first, then the task's snapshot with
    // its outputs.
    ASSERT_EQ(run.records.size(), 2u) << run.text;
    const json& plan = run.records[0];
    const auto cuts = numbers(plan["prediction"]["cuts"]);
    const auto& in_pause = plan["prediction"]["inPause"];
    ASSERT_EQ(in_pause.size(), cuts.size());
    std::vector<std::size_t> without;
    std::size_t found = 0;
    for (std::size_t i = 0; i < cuts.size(); ++i) {
      // For 5-second parts the wanted cuts are 5, 10, 15…; with window 0.3 the reach is 1.5 s, so
      // the first cut may move within 3.5–6.5 s.
      const double wanted = c.seconds * static_cast<double>(i + 1);
      const double reach = c.window * c.seconds;
      bool room = false;  // a pause long enough to hold a cut away from its edges, in the window
      // room is set when a pause overlaps the window by more than 0.1 s at either edge, enough to
      // hold a cut inside it.
      for (const auto& p : pauses) room |= c.any_pause && p.end - 0.1 > wanted - reach && p.start + 0.1 < wanted + reach;
      // A cut marked inPause must lie in a pause with no slack. An unmarked cut must sit exactly
      // at the wanted time, with no usable pause in its window.
      if (in_pause[i].get<bool>()) {
        ++found;
        EXPECT_TRUE(inside_a_pause(cuts[i], pauses, 0)) << c.input << " cut " << i << " at " << cuts[i];
      } else {
        without.push_back(i);
        EXPECT_DOUBLE_EQ(cuts[i], wanted) << c.input << " cut " << i;
        EXPECT_FALSE(room) << c.input << " cut " << i << " has a pause in its window";
      }
      // Consecutive cuts stay at least half a part length apart, whatever pauses drew them.
      if (i > 0) EXPECT_GE(cuts[i] - cuts[i - 1], c.seconds / 2);
    }
    if (c.any_pause) EXPECT_GT(found, 0u);
    // The plan's pausesFound and cutsWithoutPause must agree, in count and in indices, with the
    // inPause flags.
    EXPECT_EQ(plan["pausesFound"], found);
    EXPECT_EQ(plan["cutsWithoutPause"], json(without));
    // The parts meet where the plan said.
    const auto met = boundaries(run.records[1]);
    ASSERT_EQ(met.size(), cuts.size());
    // A stream copy cuts at a frame edge, so the real boundaries may lie up to kFrame from the
    // planned cuts.
    for (std::size_t i = 0; i < cuts.size(); ++i) EXPECT_NEAR(met[i], cuts[i], kFrame) << c.input << " cut " << i;
  }
}

TEST(CutAtPauses, SizeSplitKeepsTheLimitAndEndsPartsInPauses) {
  TempDir dir;
  const auto speech = dir / "speech.mp3";
  const auto pauses = make_speech(dir, speech, 8);
  // The limit is 900000 bytes; eight rounds of speech make a recording that must split into at
  // least two parts.
  const std::uint64_t limit = 900000;
  auto run = cli({"split-size", speech.string(), "-b", std::to_string(limit), "--at-pauses", "-o",
                  (dir / "parts").string(), "--json", "-q"});
  ASSERT_EQ(run.status, 0) << run.text;
  ASSERT_EQ(run.records.size(), 2u);
  const json& plan = run.records[0];
  const json& task = run.records[1];
  ASSERT_GE(task["outputs"].size(), 2u);
  double longest = 0;
  std::vector<double> lengths;
  for (const auto& f : task["outputs"]) {
    EXPECT_LE(f["sizeBytes"].get<std::uint64_t>(), limit);
    lengths.push_back(probe_duration(f["path"].get<std::string>()));
    longest = std::max(longest, lengths.back());
  }
  // The bound i + 1 < size leaves out the last part, which may be short; every other part must be
  // at least half the longest.
  for (std::size_t i = 0; i + 1 < lengths.size(); ++i) EXPECT_GE(lengths[i], longest / 2) << "part " << i;
  // Speech with a pause every few seconds: every part ends in one.
  EXPECT_TRUE(plan["cutsWithoutPause"].empty()) << plan.dump();
  // Boundaries may shift by one frame, so kFrame is used as slack around each pause.
  for (double b : boundaries(task)) EXPECT_TRUE(inside_a_pause(b, pauses, kFrame)) << "boundary at " << b;
}

TEST(Queue, GoodFilesArePublishedBesideARefusedAndAFailedOne) {
  TempDir dir;
  fs::create_directories(dir / "sub");
  fs::create_directories(dir / "out");
  const auto good = dir / "talk.mp3";
  const auto same_name = dir / "sub" / "talk.mp3";
  const auto small = dir / "small.mp3";
  const auto one_gop = dir / "onegop.mp4";
  // At 192 kbit/s, 40 s is 960000 bytes, above the 600KB (600000-byte) limit; the 10-second file
  // is 240000 bytes, below it.
  tovalin::test::make_media(good, {"sine=frequency=300:duration=40"}, {"-b:a", "192k"});
  fs::copy_file(good, same_name);
  tovalin::test::make_media(small, {"sine=frequency=300:duration=10"}, {"-b:a", "192k"});
  // One key frame only: a stream copy cannot make its parts any smaller.
  tovalin::test::make_media(one_gop, {"testsrc2=size=320x240:rate=25:duration=10"},
                            {"-g", "1000", "-b:v", "1M", "-c:v", "libx264"});
  auto run = cli({"split-size", good.string(), small.string(), one_gop.string(), same_name.string(), "-b", "600KB",
                  "-o", (dir / "out").string(), "--json"});
  // Status 1 because not every file was published, yet all four still give a record.
  EXPECT_EQ(run.status, 1) << run.text;
  ASSERT_EQ(run.records.size(), 4u) << run.text;
  std::map<std::string, std::string> states;
  // The states are keyed by each record's input path; the two talk.mp3 files differ by folder.
  for (const auto& r : run.records) states[r["input"].get<std::string>()] = r["state"].get<std::string>();
  EXPECT_EQ(states[good.string()], "published");
  EXPECT_EQ(states[same_name.string()], "published");
  EXPECT_EQ(states[small.string()], "refused");
  EXPECT_EQ(states[one_gop.string()], "failed");
  // Two inputs named alike get a folder each; nothing of the failed one is left.
  EXPECT_EQ(tovalin::test::entries(dir / "out"), (std::vector<std::string>{"talk_parts", "talk_parts_001"}));
  EXPECT_NE(run.text.find("Summary of 4 files: 2 published, 1 refused, 1 failed"), std::string::npos) << run.text;
  EXPECT_NE(run.text.find("SOURCE_BELOW_SIZE_LIMIT"), std::string::npos);

  // Every file published: status 0; with several files --output must be a folder that exists.
  auto fine = cli({"split-time", good.string(), small.string(), "-s", "4", "-q"});
  EXPECT_EQ(fine.status, 0) << fine.text;
  EXPECT_TRUE(fs::is_directory(dir / "talk_parts"));
  EXPECT_TRUE(fs::is_directory(dir / "small_parts"));
  EXPECT_EQ(cli({"split-time", good.string(), small.string(), "-s", "4", "-o", (dir / "missing").string()}).status, 2);
}

TEST(Chapters, OnePartPerChapterNamedWithItsTitle) {
  TempDir dir;
  const auto meta = dir / "chapters.txt";
  {
    std::ofstream m(meta);
    // The chapters are 0–4, 4–7 and 7–10 s in millisecond units. Their titles hold a slash and a
    // colon, non-ASCII UTF-8, and a leading dot.
    m << ";FFMETADATA1\n"
      << "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=4000\ntitle=Intro/Part: one\n"
      << "[CHAPTER]\nTIMEBASE=1/1000\nSTART=4000\nEND=7000\ntitle=Zweites Kapitel \xE2\x80\x93 \xC3\xBC\n"
      << "[CHAPTER]\nTIMEBASE=1/1000\nSTART=7000\nEND=10000\ntitle=.hidden\n";
  }
  struct Case {
    const char* name;
    bool video;
    std::vector<std::string> codec;
  };
  const Case cases[] = {{"book.mkv", true, {"-c:v", "libx264", "-g", "25", "-c:a", "aac"}},
                        {"book.mp4", true, {"-c:v", "libx264", "-g", "25", "-c:a", "aac"}},
                        {"book.opus", false, {"-c:a", "libopus"}}};
  for (const auto& c : cases) {
    const auto input = dir / c.name;
    std::vector<std::string> argv = {"ffmpeg", "-loglevel", "error", "-nostdin", "-y"};
    // With video, the test pattern is input 0, the tone input 1 and the metadata input 2; for
    // audio only, the tone is 0 and the metadata 1. Hence the maps and the -map_chapters index
    // below.
    if (c.video) argv.insert(argv.end(), {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=10"});
    argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=10", "-i", meta.string()});
    argv.insert(argv.end(), {"-map", "0"});
    if (c.video) argv.insert(argv.end(), {"-map", "1"});
    argv.insert(argv.end(), {"-map_chapters", c.video ? "2" : "1"});
    argv.insert(argv.end(), c.codec.begin(), c.codec.end());
    argv.push_back(input.string());
    must(argv);
    for (const char* mode : {"fast", "compatible"}) {
      const auto out = dir / (std::string(c.name) + "-" + mode);
      auto run = cli({"split-chapters", input.string(), "--mode", mode, "-o", out.string(), "--json", "-q"});
      ASSERT_EQ(run.status, 0) << c.name << " " << mode << ": " << run.text;
      EXPECT_EQ(run.records[0]["chapterTitles"],
                json({"Intro/Part: one", "Zweites Kapitel \xE2\x80\x93 \xC3\xBC", ".hidden"}));
      // Fast mode keeps the input's extension; compatible mode writes .mp4 for video and .m4a for
      // audio.
      const std::string ext = std::string(mode) == "fast" ? fs::path(c.name).extension().string()
                                                          : (c.video ? ".mp4" : ".m4a");
      // Names are a two-digit index and the title, with '/' and ':' replaced by '_' and a leading
      // dot dropped, as "03 hidden" shows.
      EXPECT_EQ(tovalin::test::entries(out),
                (std::vector<std::string>{"01 Intro_Part_ one" + ext, "02 Zweites Kapitel \xE2\x80\x93 \xC3\xBC" + ext,
                                          "03 hidden" + ext}))
          << c.name << " " << mode;
      // The lengths 4, 3 and 3 s follow from the chapter bounds, within 0.1 s.
      const double lengths[] = {4, 3, 3};
      const auto files = tovalin::test::entries(out);
      for (std::size_t i = 0; i < files.size() && i < 3; ++i) {
        EXPECT_NEAR(probe_duration(out / files[i]), lengths[i], 0.1) << c.name << " " << mode << " " << files[i];
      }
    }
  }
  tovalin::test::make_media(dir / "plain.mp3", {"sine=frequency=440:duration=5"}, {});
  // A file without chapters is refused with status 1 and the NO_CHAPTERS code.
  auto refused = cli({"split-chapters", (dir / "plain.mp3").string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.text.find("NO_CHAPTERS"), std::string::npos) << refused.text;
}

TEST(Chapters, MergeWritesOneChapterPerInput) {
  TempDir dir;
  const auto a = dir / "First talk.m4a";
  const auto b = dir / "second.m4a";
  tovalin::test::make_media(a, {"sine=frequency=440:duration=3"}, {"-c:a", "aac"});
  tovalin::test::make_media(b, {"sine=frequency=660:duration=4"}, {"-c:a", "aac"});
  // The same merge is run twice: once with a chapter per input, once with --no-input-chapters,
  // which must leave no chapters.
  for (bool per_input : {true, false}) {
    const auto out = dir / (per_input ? "merged" : "plain");
    std::vector<std::string> args = {"merge", a.string(), b.string(), "-o", out.string(), "-q"};
    if (!per_input) args.push_back("--no-input-chapters");
    auto run = cli(args);
    ASSERT_EQ(run.status, 0) << run.text;
    std::string listing;
    // The merge writes merged.m4a into the output folder; ffprobe's exit status is not checked,
    // and only its JSON listing is used.
    run_program({"ffprobe", "-v", "error", "-show_chapters", "-of", "json", (out / "merged.m4a").string()}, &listing);
    const auto chapters = json::parse(listing)["chapters"];
    if (!per_input) {
      EXPECT_TRUE(chapters.empty());
      continue;
    }
    ASSERT_EQ(chapters.size(), 2u) << listing;
    EXPECT_EQ(chapters[0]["tags"]["title"], "First talk");
    EXPECT_EQ(chapters[1]["tags"]["title"], "second");
    // Each chapter is titled with its input's name without extension. The second starts at 3 s,
    // the first input's length; ffprobe gives the time as a string, hence stod.
    EXPECT_NEAR(std::stod(chapters[1]["start_time"].get<std::string>()), 3.0, 0.05);
  }
}

}  // namespace
