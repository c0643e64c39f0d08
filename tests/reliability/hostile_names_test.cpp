// Hostile file names through every command of the command table: each name
// either works or is refused with an error code, and nothing is written but
// the published output (no staging leftovers, no file made by FFmpeg reading
// a name as an option or a protocol, nothing in the working folder).
#include <unistd.h>

#include <fstream>
#include <mutex>

#include "reliability.hpp"

namespace tovalin::test {
namespace {

struct NameCase {
  const char* label;
  std::string stem;  // file name without the ".mp4"
  bool compatible_merge = false;  // also merge by re-encoding (slow: only where quoting matters)
};

std::string long_stem() { return std::string(255 - 4, 'n'); }  // 255 bytes with ".mp4"

const NameCase kNames[] = {
    {"Spaces", "my clip  two"},
    {"Quotes", "it's \"quoted\"", true},
    {"Percent", "100%d %s %n", true},
    {"LineFeed", "line\nfeed"},
    {"LeadingDash", "-i -y", true},
    {"Cjk", "视频 ファイル"},
    {"Emoji", "clip 🎬🎞"},
    {"Combining", "cafe\xCC\x81 n\xCC\x83"},
    {"ConcatProtocol", "concat:a|b", true},
    {"HttpProtocol", "http:evil.example"},
    {"PipeProtocol", "pipe:1"},
    {"FileProtocol", "file:x"},
    {"Bytes255", long_stem()},
    {"NotUtf8", "bad\xff\xfe name", true},
    {"Brackets", "[x] {y} *?$(true)"},
};

class HostileNames : public ::testing::TestWithParam<NameCase> {
 protected:
  static void SetUpTestSuite() {
    // Four seconds (about 1.3 MB) of noisy picture and a tone that falls
    // silent every other second.
    source_ = new TempDir;
    make_media(*source_ / "clip.mp4",
               {"testsrc2=size=160x120:rate=25:duration=4,noise=alls=60:allf=t",
                "aevalsrc=exprs=0.5*sin(2*PI*440*t)*lt(mod(t\\,2)\\,1):s=44100:d=4"},
               {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac",
                "-shortest"});
  }
  static void TearDownTestSuite() {
    delete source_;
    source_ = nullptr;
  }
  static TempDir* source_;

  TempDir tmp;
  LogCapture logs;
};
TempDir* HostileNames::source_ = nullptr;

TEST_P(HostileNames, EveryCommandWorksOrRefusesWithACode) {
  const NameCase& k = GetParam();
  const fs::path dir = tmp / "work";
  const fs::path cwd = tmp / "cwd";
  fs::create_directories(dir);
  fs::create_directories(cwd);
  const fs::path media = dir / (k.stem + ".mp4");
  {
    std::error_code ec;
    fs::copy_file(source_->path() / "clip.mp4", media, ec);
    ASSERT_FALSE(ec) << "cannot create " << k.label << ": " << ec.message();
  }
  const fs::path old_cwd = fs::current_path();
  ASSERT_EQ(::chdir(cwd.c_str()), 0);

  std::vector<fs::path> opened;
  std::mutex opened_mu;
  app::CommandOptions options;
  options.config_dir = tmp / "config";
  options.open_folder = [&](const fs::path& d) -> Result<void> {
    std::lock_guard lock(opened_mu);
    opened.push_back(d);
    return {};
  };
  Commands c(options);
  c.table().set_up(resource_dir());
  const auto before = tree(dir);
  const std::string in = media.native();
  std::map<std::string, std::string> outcome;

  // probe
  {
    auto o = c.call("probe_media", {{"path", in}});
    outcome["probe"] = o.ok ? "ok" : describe_failure(o);
    if (o.ok) describe_failure(o);
    EXPECT_EQ(tree(dir), before) << k.label << ": probe wrote something";
  }
  // list: the file is found; its listed path (made readable for a non-UTF-8
  // name) then probes or is refused with a code.
  {
    auto o = c.call("list_media_files", {{"directory", dir.native()}});
    ASSERT_TRUE(o.ok) << k.label << " " << describe_failure(o);
    describe_failure(o);
    ASSERT_EQ(o.value.size(), 1u) << k.label;
    auto p = c.call("probe_media", {{"path", o.value[0]}});
    outcome["probe listed"] = p.ok ? "ok" : describe_failure(p);
    if (p.ok) describe_failure(p);
  }

  struct Op {
    std::string label, command;
    app::Json request;
  };
  const std::string parts = (dir / (k.stem + "_parts")).native();
  const std::string merged = (dir / (k.stem + "_merged")).native();
  const Op ops[] = {
      {"split time", "plan_split_time", {{"input", in}, {"output", parts}, {"seconds", 1.5}}},
      {"split size",
       "plan_split_size",
       {{"input", in}, {"output", parts}, {"maxBytes", 800'000}}},
      {"split silence",
       "plan_split_silence",
       {{"input", in}, {"output", parts}, {"thresholdDb", -30}, {"minimumSeconds", 0.5}, {"mode", "compatible"}}},
      {"merge twice", "plan_merge", {{"inputs", {in, in}}, {"output", merged}}},
      {"merge compatible", "plan_merge", {{"inputs", {in, in}}, {"output", merged}, {"mode", "compatible"}}},
  };
  for (const auto& op : ops) {
    if (op.label == "merge compatible" && !k.compatible_merge) continue;
    const auto snap = tree(dir);
    auto end = run_operation(c, op.command, op.request);
    outcome[op.label] = end.code;
    if (!end.detail.empty()) std::cout << "[names] " << k.label << " " << op.label << ": " << end.detail << std::endl;
    expect_only_output(dir, snap, end, std::string(k.label) + " " + op.label);
    // A published output is opened through the fake opener (its folder).
    if (end.code == "ok" && !end.snapshot["outputs"].empty()) {
      auto first = end.snapshot["outputs"][0]["path"].get<std::string>();
      auto o = c.call("open_output", {{"path", first}});
      EXPECT_TRUE(o.ok) << k.label << " open: " << describe_failure(o);
    }
  }
  EXPECT_TRUE(tree(cwd).empty()) << k.label << ": something was written in the working folder";
  EXPECT_TRUE(fs::exists(media)) << k.label << ": source is gone";
  EXPECT_EQ(fs::file_size(media), fs::file_size(source_->path() / "clip.mp4")) << k.label << ": source changed";
  ASSERT_EQ(::chdir(old_cwd.c_str()), 0);
  for (const auto& d : opened) EXPECT_TRUE(fs::is_directory(d)) << d;

  std::string line;
  for (const auto& [op, code] : outcome) line += " " + op + "=" + code;
  std::cout << "[names] " << k.label << ":" << line << std::endl;
  // A name the file system accepted is an ordinary name: probing it works.
  EXPECT_EQ(outcome["probe"], "ok") << k.label;
}

INSTANTIATE_TEST_SUITE_P(Names, HostileNames, ::testing::ValuesIn(kNames),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace tovalin::test
