// The command line: subcommands, options, units, usage errors, help, and
// the planning request each invocation sends.

#include <gtest/gtest.h>

#include "cli/args.hpp"
#include "cli/names.hpp"

using namespace tovalin::cli;

namespace {

// The argument list given here starts at the subcommand and leaves out the program's name, so an
// empty list means no subcommand at all.
ParseOutcome parse(std::vector<std::string> args) { return parse_arguments(args); }

TEST(ParseArguments, ValidInvocations) {
  struct Case {
    std::vector<std::string> args;
    Command command;
    std::vector<std::string> files;
  };
  // These cases cover options placed before or after the file, the `--name=value` form, short
  // options, and `--` ending option parsing so that a name with a leading dash such as -odd.mp4 is
  // taken as a file.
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
    // ASSERT stops at the first case that is rejected and prints its subcommand with the parser's
    // own error text, since the checks that follow would dereference an empty invocation.
    ASSERT_TRUE(got.invocation) << c.args[0] << ": " << got.err;
    EXPECT_EQ(got.exit_code, 0);
    EXPECT_EQ(got.invocation->command, c.command);
    EXPECT_EQ(got.invocation->files, c.files);
  }
}

TEST(ParseArguments, OptionValues) {
  auto t = parse({"split-time", "a.mp4", "-s", "1h2m3s", "--mode", "compatible", "-o", "/out/x", "--json", "-q"});
  ASSERT_TRUE(t.invocation) << t.err;
  // Units add up: 1h2m3s is 3600 + 120 + 3 = 3723 seconds.
  EXPECT_DOUBLE_EQ(t.invocation->seconds, 3723);
  EXPECT_EQ(t.invocation->mode, "compatible");
  EXPECT_EQ(t.invocation->output, "/out/x");
  EXPECT_TRUE(t.invocation->json);
  EXPECT_TRUE(t.invocation->quiet);

  auto s = parse({"split-size", "a.mp4", "--max-bytes", "1.5GiB"});
  ASSERT_TRUE(s.invocation) << s.err;
  // GiB is binary: 1.5 × 1073741824 = 1610612736 bytes.
  EXPECT_EQ(s.invocation->max_bytes, 1610612736u);
  EXPECT_EQ(s.invocation->mode, "fast");
  // Without -o the output is still unset after parsing; the folder beside the input is filled in
  // later by plan_call, as the PlanCall test shows.
  EXPECT_FALSE(s.invocation->output);
  EXPECT_FALSE(s.invocation->json);

  auto d = parse({"split-silence", "a.mp3"});
  ASSERT_TRUE(d.invocation);
  // The defaults when neither option is given are -40 dB and 1 second.
  EXPECT_EQ(d.invocation->threshold_db, -40);
  EXPECT_EQ(d.invocation->min_silence, 1);

  // A bare number for --min-silence is read as seconds, and fractions are kept as given.
  auto n = parse({"split-silence", "a.mp3", "--threshold-db", "-35.5", "--min-silence", "500.5"});
  ASSERT_TRUE(n.invocation) << n.err;
  EXPECT_EQ(n.invocation->threshold_db, -35.5);
  EXPECT_EQ(n.invocation->min_silence, 500.5);

  // In the `=` form the leading minus stays part of the value instead of being read as an option,
  // and "1m" becomes 60 seconds.
  auto eq = parse({"split-silence", "a.mp3", "--threshold-db=-20", "--min-silence=1m"});
  ASSERT_TRUE(eq.invocation) << eq.err;
  EXPECT_EQ(eq.invocation->threshold_db, -20);
  EXPECT_EQ(eq.invocation->min_silence, 60);

  // The smallest accepted values.
  auto least = parse({"split-size", "a.mp4", "--max-bytes", "64KiB"});
  // 64KiB is 64 × 1024 = 65536 bytes: the floor itself is accepted.
  ASSERT_TRUE(least.invocation) << least.err;
  EXPECT_EQ(least.invocation->max_bytes, 65536u);
  // The only rules are a silence length above 0 and a level below 0 dB, so 0.01 s and -0.5 dB both
  // pass.
  auto tiny_silence = parse({"split-silence", "a.mp3", "--min-silence", "0.01", "--threshold-db", "-0.5"});
  ASSERT_TRUE(tiny_silence.invocation) << tiny_silence.err;
}

// Option values that cannot be right for any file are usage errors, found
// before any work: status 2, a message that starts with the program's name,
// names the option and says what it accepts.
TEST(ParseArguments, BadOptionValuesNameTheOptionAndTheAcceptedValues) {
  struct Case {
    std::vector<std::string> args;
    std::string message;  // the first line of standard error
  };
  const Case cases[] = {
      {{"merge", "a.mp4", "b.mp4", "--mode", "Fast"},
       "tovalin-cli: --mode: 'Fast' is not a mode; use --mode fast, --mode exact or --mode compatible"},
      {{"merge", "a.mp4", "b.mp4", "--mode", "exact"},
       "tovalin-cli: --mode: a merge has no cuts to make exact; use --mode fast or --mode compatible"},
      {{"split-time", "a.mp4", "-s", "5", "--mode", ""},
       "tovalin-cli: --mode: '' is not a mode; use --mode fast, --mode exact or --mode compatible"},
      {{"split-silence", "a.mp3", "--min-silence", "0"},
       "tovalin-cli: --min-silence: '0' is not a silence length; give one greater than 0, e.g. --min-silence 0.5"},
      {{"split-silence", "a.mp3", "--min-silence", "-1"},
       "tovalin-cli: --min-silence: '-1' is not a silence length; give one greater than 0, e.g. --min-silence 0.5"},
      {{"split-silence", "a.mp3", "--threshold-db", "0"},
       "tovalin-cli: --threshold-db: '0' is not below 0 dB; give a negative level, e.g. --threshold-db -40"},
      {{"split-silence", "a.mp3", "--threshold-db", "12"},
       "tovalin-cli: --threshold-db: '12' is not below 0 dB; give a negative level, e.g. --threshold-db -40"},
      {{"split-time", "a.mp4", "--seconds", "0"},
       "tovalin-cli: --seconds: '0' is not a part duration; give one greater than 0, e.g. --seconds 600 or "
       "--seconds 10m"},
      {{"split-time", "a.mp4", "--seconds", "-5"},
       "tovalin-cli: --seconds: '-5' is not a part duration; give one greater than 0, e.g. --seconds 600 or "
       "--seconds 10m"},
      // 64KB is decimal: 64,000 bytes, below the 65,536-byte floor.
      {{"split-size", "a.mp4", "--max-bytes", "64KB"},
       "tovalin-cli: --max-bytes: 64KB is 64000 bytes; the smallest limit is 64KiB (65536 bytes), e.g. --max-bytes "
       "64KiB"},
      {{"split-size", "a.mp4", "--max-bytes", "65535"},
       "tovalin-cli: --max-bytes: 65535 is 65535 bytes; the smallest limit is 64KiB (65536 bytes), e.g. --max-bytes "
       "64KiB"},
  };
  // Each case must yield no invocation and status 2, an exact first line, and a pointer to that
  // same subcommand's help somewhere below it.
  for (const auto& c : cases) {
    auto got = parse(c.args);
    EXPECT_FALSE(got.invocation) << c.message;
    EXPECT_EQ(got.exit_code, 2) << c.message;
    // When the message has one line, find returns npos and substr(0, npos) takes the whole string,
    // so the comparison works either way.
    EXPECT_EQ(got.err.substr(0, got.err.find('\n')), c.message);
    EXPECT_NE(got.err.find("Run 'tovalin-cli " + c.args[0] + " --help'"), std::string::npos) << got.err;
  }
}

// A bare command or an unknown subcommand lists the subcommands and names
// the word that was not understood; every usage error starts with the name.
TEST(ParseArguments, MissingOrUnknownSubcommandListsTheSubcommands) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
    std::string suggestion;  // "" when none is close
  };
  // Both an empty list and a lone option such as --json count as no subcommand. Near misses
  // ("splittime" lacks a hyphen, "prob" a letter) get a suggestion, while distant words do not. A
  // byte that is not UTF-8 is shown escaped as \xE9.
  const Case cases[] = {
      {{}, "tovalin-cli: no subcommand given", ""},
      {{"splittime", "a.mp4"}, "tovalin-cli: 'splittime' is not a subcommand", "Did you mean 'split-time'?"},
      {{"prob", "a.mp4"}, "tovalin-cli: 'prob' is not a subcommand", "Did you mean 'probe'?"},
      {{"frobnicate"}, "tovalin-cli: 'frobnicate' is not a subcommand", ""},
      {{"a.mp4"}, "tovalin-cli: 'a.mp4' is not a subcommand", ""},
      {{"caf\xE9"}, "tovalin-cli: 'caf\\xE9' is not a subcommand", ""},
      {{"--json"}, "tovalin-cli: no subcommand given", ""},
  };
  for (const auto& c : cases) {
    auto got = parse(c.args);
    EXPECT_EQ(got.exit_code, 2) << c.first_line;
    EXPECT_EQ(got.err.substr(0, got.err.find('\n')), c.first_line);
    // A "Did you mean" line must appear exactly when a suggestion is expected, so far-off words
    // must not get one.
    EXPECT_EQ(got.err.find("Did you mean") != std::string::npos, !c.suggestion.empty()) << got.err;
    if (!c.suggestion.empty()) EXPECT_NE(got.err.find(c.suggestion), std::string::npos) << got.err;
    // Every one of these errors lists all six subcommands, each as a row indented by two spaces
    // and followed by a space.
    for (const char* name : {"probe", "list", "split-time", "split-size", "split-silence", "merge"}) {
      EXPECT_NE(got.err.find(std::string("  ") + name + " "), std::string::npos) << name << "\n" << got.err;
    }
  }
  // Other usage errors carry the program's name too.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"probe"}, {"split-time", "a.mp4"}, {"split-time", "a.mp4", "-s", "5", "--bogus"}, {"merge"}}) {
    // These are a missing file, a missing required -s, an unknown option and a merge without
    // files.
    auto got = parse(args);
    EXPECT_EQ(got.exit_code, 2);
    // rfind with position 0 can only match at the start, so it returns 0 exactly when the message
    // begins with the prefix.
    EXPECT_EQ(got.err.rfind("tovalin-cli: ", 0), 0u) << got.err;
  }
}

// Paths: what is read may have any bytes; what is written must be a folder
// that can be named in the plan exactly, or the command is refused before
// any work with a usage error that names the path.
TEST(ParseArguments, PathsThatCannotBeWrittenAreUsageErrors) {
  const std::string latin1 = "/m/caf\xE9.mp4";  // "café" in Latin-1: not UTF-8
  struct Case {
    std::vector<std::string> args;
    std::string first_line;  // "" when the invocation is accepted
  };
  // Only paths that are written into the plan are checked. A Latin-1 input may be read, but it
  // cannot give its name to a default folder or to a fast merge's manifest. An explicit --output
  // must be UTF-8 and must name a folder that can still be made, so ".", "/" and "out/.." are
  // refused.
  const Case cases[] = {
      // Read under its own bytes, written to a UTF-8 folder.
      {{"split-time", latin1, "-s", "5", "-o", "/out/cafe_parts"}, ""},
      {{"merge", latin1, "/m/b.mp4", "-o", "/out/joined", "--mode", "compatible"}, ""},
      {{"merge", "/m/b.mp4", latin1, "--mode", "compatible"}, ""},
      // A fast merge lists its inputs in a UTF-8 text manifest, one a line.
      {{"merge", "/m/b.mp4", latin1, "-o", "/out/joined"},
       "tovalin-cli: /m/caf\\xE9.mp4: a fast merge cannot name this file in its list for FFmpeg (a line break or "
       "bytes that are not UTF-8); use --mode compatible, or rename the file"},
      {{"merge", "/m/b.mp4", "/m/two\nlines.mp4"},
       "tovalin-cli: /m/two\\nlines.mp4: a fast merge cannot name this file in its list for FFmpeg (a line break "
       "or bytes that are not UTF-8); use --mode compatible, or rename the file"},
      {{"probe", latin1}, ""},
      {{"list", "/m/caf\xE9"}, ""},
      // The default folder would be named after the bytes.
      {{"split-time", latin1, "-s", "5"},
       "tovalin-cli: /m/caf\\xE9.mp4: the name is not valid UTF-8, so no result folder can be named after it; "
       "name one with --output, e.g. -o /m/caf__parts"},
      {{"merge", latin1, "/m/b.mp4", "--mode", "compatible"},
       "tovalin-cli: /m/caf\\xE9.mp4: the name is not valid UTF-8, so no result folder can be named after it; "
       "name one with --output, e.g. -o /m/caf__merged"},
      // A folder that is not UTF-8: the suggestion is in the current folder.
      {{"split-time", "/m/caf\xE9/a.mp4", "-s", "5"},
       "tovalin-cli: /m/caf\\xE9/a.mp4: the name is not valid UTF-8, so no result folder can be named after it; "
       "name one with --output, e.g. -o ./a_parts"},
      {{"split-size", "/m/a.mp4", "-b", "1MB", "-o", "/out/caf\xE9"},
       "tovalin-cli: --output: '/out/caf\\xE9': the name is not valid UTF-8; choose a folder name in UTF-8"},
      // Folders that exist by definition: no new folder can be made there.
      {{"split-time", "/m/a.mp4", "-s", "5", "-o", "."},
       "tovalin-cli: --output: '.' names no new folder; the result goes into a folder that does not exist yet, "
       "e.g. -o ./a_parts"},
      {{"split-time", "/m/a.mp4", "-s", "5", "-o", "/"},
       "tovalin-cli: --output: '/' names no new folder; the result goes into a folder that does not exist yet, "
       "e.g. -o /a_parts"},
      {{"merge", "/m/a.mp4", "/m/b.mp4", "-o", "out/.."},
       "tovalin-cli: --output: 'out/..' names no new folder; the result goes into a folder that does not exist "
       "yet, e.g. -o out/../a_merged"},
  };
  // An empty first_line marks an accepted invocation; every other case must fail with status 2 and
  // that exact first line.
  for (const auto& c : cases) {
    auto got = parse(c.args);
    if (c.first_line.empty()) {
      EXPECT_TRUE(got.invocation) << got.err;
      continue;
    }
    EXPECT_FALSE(got.invocation);
    EXPECT_EQ(got.exit_code, 2);
    EXPECT_EQ(got.err.substr(0, got.err.find('\n')), c.first_line);
  }
  // The bytes of an accepted input reach the request unchanged.
  auto call = plan_call(*parse({"split-time", latin1, "-s", "5", "-o", "/out/x"}).invocation);
  EXPECT_EQ(call.request["input"].get<std::string>(), latin1);
}

// Besides status 2, no invocation and a non-empty error, each case must leave out empty: usage
// errors are written only to the error text. The cases include a missing option value, non-numeric
// values, an unknown unit, a negative size, an empty --output, two files for probe and an unknown
// option.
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
  // Beyond the status, the size error must name the option and say "unknown size unit" for "12XB".
  auto bad_size = parse({"split-size", "a.mp4", "--max-bytes", "12XB"});
  EXPECT_NE(bad_size.err.find("--max-bytes"), std::string::npos) << bad_size.err;
  EXPECT_NE(bad_size.err.find("unknown size unit"), std::string::npos) << bad_size.err;
}

// Help and version are successes: status 0, no invocation, and text on out. Each subcommand's help
// must hold an "Examples:" section with a line that starts with "tovalin-cli <name>".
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

// By these cases, only the last extension is dropped (archive.tar.gz gives archive.tar_merged), a
// name that starts with a dot is kept whole, a bare file name gets "./" before it, and backslash
// separators stay as they are.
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

// The requests are compared as dumped text, so key order matters: input or inputs, then output,
// then the command's own values, then mode. Seconds dump as doubles (90.0), while maxBytes is an
// integer (100MB is decimal, 100 × 10^6). The default output lies beside the input, and for a
// merge it is named after the first input (/x/one_merged).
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

namespace {

// Plain words stay bare, even with a leading dash. Spaces or shell characters get single quotes,
// and an inner quote becomes '\'' (close, escaped quote, reopen). Control characters or bytes that
// are not UTF-8 switch to the $'...' form with \xNN escapes, in which a quote is written \'. The
// empty word becomes ''.
TEST(ShellQuote, ReadsBackAsTheSameWord) {
  const std::pair<std::string, std::string> cases[] = {
      {"clip.mp4", "clip.mp4"},
      {"/media/a/part_1.mp4", "/media/a/part_1.mp4"},
      {"", "''"},
      {"my clip.mp4", "'my clip.mp4'"},
      {"it's.mp4", "'it'\\''s.mp4'"},
      {"$HOME`x`;rm *", "'$HOME`x`;rm *'"},
      {"-odd.mp4", "-odd.mp4"},
      {"视频 1.mp4", "'视频 1.mp4'"},
      // Control characters and bytes that are not UTF-8 never reach the terminal raw.
      {"a\nb.mp4", "$'a\\x0ab.mp4'"},
      {"a\x1b[31m'.mp4", "$'a\\x1b[31m\\'.mp4'"},
      {"bad\xff.mp4", "$'bad\\xff.mp4'"},
  };
  for (const auto& [word, quoted] : cases) EXPECT_EQ(shell_quote(word), quoted) << word;
}

// By these cases, --mode compatible comes first and replaces any given mode. Then follow the kept
// options in long form (-v becomes --verbose, -n becomes --dry-run), then the files, with `--`
// before them when one starts with a dash.
TEST(CompatibleCommand, SameArgumentsInCompatibleMode) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {{"merge", "a.mp4", "b c.mp4"}, "tovalin-cli merge --mode compatible a.mp4 'b c.mp4'"},
      {{"merge", "a.mp4", "b.mp4", "--mode", "fast", "-o", "/out/my merge", "--json", "-v"},
       "tovalin-cli merge --mode compatible --output '/out/my merge' --json --verbose a.mp4 b.mp4"},
      {{"merge", "-q", "-n", "--", "-a.mp4", "it's.mp4"},
       "tovalin-cli merge --mode compatible --quiet --dry-run -- -a.mp4 'it'\\''s.mp4'"},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.args);
    ASSERT_TRUE(parsed.invocation) << parsed.err;
    EXPECT_EQ(compatible_command(*parsed.invocation), c.line);
    // The line parses back to the same invocation in compatible mode.
    std::vector<std::string> again;
    std::string word;
    bool quoted = false;
    // The walk starts after "tovalin-cli " because parse takes its arguments without the program's
    // name.
    for (std::size_t i = std::string("tovalin-cli ").size(); i < c.line.size(); ++i) {
      const char ch = c.line[i];
      // Each quote toggles quoting. For 'it'\''s.mp4' this closes, takes the escaped quote
      // literally, then reopens, which gives it's.mp4. The $'...' form is not handled, and none of
      // these lines use it.
      if (ch == '\'' ) {
        if (quoted) {
          quoted = false;
        } else {
          quoted = true;
        }
      } else if (ch == '\\' && !quoted) {
        word.push_back(c.line[++i]);
      } else if (ch == ' ' && !quoted) {
        again.push_back(word);
        word.clear();
      } else {
        word.push_back(ch);
      }
    }
    // The line has no trailing space, so the last word is pushed here.
    again.push_back(word);
    auto back = parse(again);
    ASSERT_TRUE(back.invocation) << back.err;
    EXPECT_EQ(back.invocation->mode, "compatible");
    EXPECT_EQ(back.invocation->files, parsed.invocation->files);
    EXPECT_EQ(back.invocation->output, parsed.invocation->output);
  }
}

}  // namespace
