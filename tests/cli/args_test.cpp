// The command line: subcommands, options, units, usage errors, help, and
// the planning request each invocation sends.

#include <gtest/gtest.h>

#include "cli/args.hpp"

using namespace tovalin::cli;

namespace {

ParseOutcome parse(std::vector<std::string> args) { return parse_arguments(args); }

TEST(ParseArguments, ValidInvocations) {
  struct Case {
    std::vector<std::string> args;
    Command command;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {{"probe", "a.mp4"}, Command::probe, {"a.mp4"}},
      {{"list", "/media"}, Command::list, {"/media"}},
      {{"split-time", "a.mp4", "--seconds", "10"}, Command::split_time, {"a.mp4"}},
      {{"split-time", "--seconds=10", "a.mp4"}, Command::split_time, {"a.mp4"}},
      {{"split-size", "a.mp4", "-b", "1MB"}, Command::split_size, {"a.mp4"}},
      {{"split-silence", "a.mp3"}, Command::split_silence, {"a.mp3"}},
      {{"merge", "a.mp4", "b.mp4", "c.mp4"}, Command::merge, {"a.mp4", "b.mp4", "c.mp4"}},
      // One file is left to planning, which answers MERGE_REQUIRES_TWO_FILES.
      {{"merge", "a.mp4"}, Command::merge, {"a.mp4"}},
      {{"merge", "--", "-odd.mp4", "b.mp4"}, Command::merge, {"-odd.mp4", "b.mp4"}},
  };
  for (const auto& c : cases) {
    auto got = parse(c.args);
    ASSERT_TRUE(got.invocation) << c.args[0] << ": " << got.err;
    EXPECT_EQ(got.exit_code, 0);
    EXPECT_EQ(got.invocation->command, c.command);
    EXPECT_EQ(got.invocation->files, c.files);
  }
}

TEST(ParseArguments, OptionValues) {
  auto t = parse({"split-time", "a.mp4", "-s", "1h2m3s", "--mode", "compatible", "-o", "/out/x", "--json", "-q"});
  ASSERT_TRUE(t.invocation) << t.err;
  EXPECT_DOUBLE_EQ(t.invocation->seconds, 3723);
  EXPECT_EQ(t.invocation->mode, "compatible");
  EXPECT_EQ(t.invocation->output, "/out/x");
  EXPECT_TRUE(t.invocation->json);
  EXPECT_TRUE(t.invocation->quiet);

  auto s = parse({"split-size", "a.mp4", "--max-bytes", "1.5GiB"});
  ASSERT_TRUE(s.invocation) << s.err;
  EXPECT_EQ(s.invocation->max_bytes, 1610612736u);
  EXPECT_EQ(s.invocation->mode, "fast");
  EXPECT_FALSE(s.invocation->output);
  EXPECT_FALSE(s.invocation->json);

  auto d = parse({"split-silence", "a.mp3"});
  ASSERT_TRUE(d.invocation);
  EXPECT_EQ(d.invocation->threshold_db, -40);
  EXPECT_EQ(d.invocation->min_silence, 1);

  auto n = parse({"split-silence", "a.mp3", "--threshold-db", "-35.5", "--min-silence", "500.5"});
  ASSERT_TRUE(n.invocation) << n.err;
  EXPECT_EQ(n.invocation->threshold_db, -35.5);
  EXPECT_EQ(n.invocation->min_silence, 500.5);

  auto eq = parse({"split-silence", "a.mp3", "--threshold-db=-20", "--min-silence=1m"});
  ASSERT_TRUE(eq.invocation) << eq.err;
  EXPECT_EQ(eq.invocation->threshold_db, -20);
  EXPECT_EQ(eq.invocation->min_silence, 60);

  // Values that planning refuses with its own codes pass through unchanged.
  auto zero = parse({"split-time", "a.mp4", "--seconds", "0"});
  ASSERT_TRUE(zero.invocation);
  EXPECT_EQ(zero.invocation->seconds, 0);
  auto mode = parse({"merge", "a.mp4", "b.mp4", "--mode", "Fast"});
  ASSERT_TRUE(mode.invocation);
  EXPECT_EQ(mode.invocation->mode, "Fast");
  auto tiny = parse({"split-size", "a.mp4", "--max-bytes", "1KB"});
  ASSERT_TRUE(tiny.invocation);
  EXPECT_EQ(tiny.invocation->max_bytes, 1000u);
}

TEST(ParseArguments, UsageErrorsExitTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"probe"},
      {"probe", "a", "b"},
      {"list"},
      {"split-time", "a.mp4"},
      {"split-time", "a.mp4", "--seconds", "ten"},
      {"split-time", "a.mp4", "--seconds"},
      {"split-size", "a.mp4"},
      {"split-size", "a.mp4", "--max-bytes", "12XB"},
      {"split-size", "a.mp4", "--max-bytes", "-5MB"},
      {"split-silence", "a.mp3", "--threshold-db", "loud"},
      {"split-silence", "a.mp3", "--min-silence", "soon"},
      {"merge"},
      {"merge", "a.mp4", "b.mp4", "--output", ""},
      {"split-time", "a.mp4", "--seconds", "5", "--bogus"},
  };
  for (const auto& args : cases) {
    auto got = parse(args);
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    EXPECT_FALSE(got.invocation) << shown;
    EXPECT_EQ(got.exit_code, 2) << shown;
    EXPECT_FALSE(got.err.empty()) << shown;
    EXPECT_TRUE(got.out.empty()) << shown;
  }
  auto bad_size = parse({"split-size", "a.mp4", "--max-bytes", "12XB"});
  EXPECT_NE(bad_size.err.find("--max-bytes"), std::string::npos) << bad_size.err;
  EXPECT_NE(bad_size.err.find("unknown size unit"), std::string::npos) << bad_size.err;
}

TEST(ParseArguments, HelpForEverySubcommandWithExamples) {
  auto top = parse({"--help"});
  EXPECT_EQ(top.exit_code, 0);
  EXPECT_FALSE(top.invocation);
  for (const char* name : {"probe", "list", "split-time", "split-size", "split-silence", "merge"}) {
    EXPECT_NE(top.out.find(name), std::string::npos) << name;
    auto sub = parse({name, "--help"});
    EXPECT_EQ(sub.exit_code, 0) << name;
    EXPECT_FALSE(sub.invocation) << name;
    EXPECT_NE(sub.out.find("Examples:"), std::string::npos) << name;
    EXPECT_NE(sub.out.find(std::string("tovalin-cli ") + name), std::string::npos) << name;
  }
  auto version = parse({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_FALSE(version.out.empty());
}

TEST(OutputPathFor, BesideTheInputWithSuffix) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"/media/a/trip.mp4", "_parts", "/media/a/trip_parts"},
      {"clip.mp4", "_parts", "./clip_parts"},
      {"/media/a/.hidden", "_parts", "/media/a/.hidden_parts"},
      {"/media/a/archive.tar.gz", "_merged", "/media/a/archive.tar_merged"},
      {"/media/a/noext", "_merged", "/media/a/noext_merged"},
      {"/top.mp3", "_parts", "/top_parts"},
      {"C:\\v\\x.mp4", "_parts", "C:\\v\\x_parts"},
      {"rel/dir/a.b.c", "_parts", "rel/dir/a.b_parts"},
  };
  for (const auto& [path, suffix, want] : cases) EXPECT_EQ(output_path_for(path, suffix), want) << path;
}

TEST(PlanCall, RequestsCarryTheRecordKeys) {
  auto t = parse({"split-time", "/m/a.mp4", "-s", "90"});
  auto call = plan_call(*t.invocation);
  EXPECT_EQ(call.command, "plan_split_time");
  EXPECT_EQ(call.request.dump(), R"({"input":"/m/a.mp4","output":"/m/a_parts","seconds":90.0,"mode":"fast"})");

  auto s = parse({"split-size", "/m/a.mp4", "-b", "100MB", "-o", "/o"});
  call = plan_call(*s.invocation);
  EXPECT_EQ(call.command, "plan_split_size");
  EXPECT_EQ(call.request.dump(), R"({"input":"/m/a.mp4","output":"/o","maxBytes":100000000,"mode":"fast"})");

  auto d = parse({"split-silence", "a.mp3", "--mode", "compatible"});
  call = plan_call(*d.invocation);
  EXPECT_EQ(call.command, "plan_split_silence");
  EXPECT_EQ(call.request.dump(),
            R"({"input":"a.mp3","output":"./a_parts","thresholdDb":-40.0,"minimumSeconds":1.0,"mode":"compatible"})");

  auto m = parse({"merge", "/x/one.mp4", "/y/two.mp4"});
  call = plan_call(*m.invocation);
  EXPECT_EQ(call.command, "plan_merge");
  EXPECT_EQ(call.request.dump(), R"({"inputs":["/x/one.mp4","/y/two.mp4"],"output":"/x/one_merged","mode":"fast"})");
}

}  // namespace
