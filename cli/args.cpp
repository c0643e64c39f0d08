/*
 * Turns the words after the program name into an Invocation for tovalin-cli, or into the text and
 * exit code to print instead. parse_arguments screens the first word against kSubcommands, lets
 * CLI11 parse into local strings and flags, then checks each option value and each path to be
 * written before it fills the Invocation, so a bad value is a usage error with exit code 2 that
 * names the option. Help and version come back as the parser's own text. plan_call and
 * plan_call_for turn an accepted Invocation into a planning call name with an ordered JSON
 * request; is_queue and queue_output_for decide where each input's folder goes when several are
 * split, and compatible_command rebuilds the run with --mode compatible.
 */
#include "cli/args.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "app/config.hpp"
#include "app/naming.hpp"
#include "cli/names.hpp"
#include "cli/units.hpp"

namespace tovalin::cli {
namespace {
namespace fs = std::filesystem;

// The smallest size limit planning accepts (64 KiB).
constexpr std::uint64_t kMinPartBytes = 65536;

// Footer texts appended to subcommand help: the size rules go to split-size, the duration rules to
// split-time and split-silence, the queue text to every subcommand that takes several files to
// split, and the pause text to the two that take --at-pauses.
constexpr const char* kSizeHelp =
    "Sizes: 65536 (bytes), 100KB, 100MB, 1.5GB, 2TB are decimal (1 MB = 1,000,000 bytes);\n"
    "100K, 100M, 1.5G or 100KiB, 100MiB, 1.5GiB are binary (1 MiB = 1,048,576 bytes).\n";
constexpr const char* kDurationHelp =
    "Durations: seconds (90, 2.5), units h, m, s (1h2m3s, 10m, 1.5h) or a clock (1:02:03, 4:30).\n";

constexpr const char* kFilesHelp = "media files; several are split one after another with the same settings";
constexpr const char* kQueueHelp =
    "Several files are planned first (a refusal is reported against its file and the others go\n"
    "ahead), then split one after another, each into its own folder; with several files\n"
    "--output names an existing folder that receives those folders.\n";
constexpr const char* kPauseHelp =
    "--at-pauses moves each cut into the best pause near it (found like split-silence finds\n"
    "silences); a cut with no pause within the window stays where it was and is named.\n";

// Raw text of the pause options, kept as strings so read_pauses can parse them and refuse with its
// own messages. An empty min_silence means the option was not given, and read_pauses then keeps
// 0.3.
struct PauseTexts {
  bool at_pauses = false;
  std::string threshold = "-40";
  std::string min_silence;
  std::string window = "0.1";
};

// parse_arguments binds split-time and split-size to one PauseTexts; since exactly one subcommand
// is parsed per run, only that one fills it.
void add_pause_options(CLI::App* sub, PauseTexts& p) {
  sub->add_flag("--at-pauses", p.at_pauses, "end each part in a pause of the audio near its cut");
  sub->add_option("--threshold-db", p.threshold, "with --at-pauses: audio quieter than this counts as a pause")
      ->type_name("DB")
      ->capture_default_str();
  // No capture_default_str here: the stored default is empty text, and the 0.3 shown in the help
  // is applied by read_pauses.
  sub->add_option("--min-silence", p.min_silence, "with --at-pauses: shortest pause that counts (default: 0.3)")
      ->type_name("DURATION");
  sub->add_option("--pause-window", p.window,
                  "with --at-pauses: how far a cut may move, as a fraction of the part length (up to 0.5)")
      ->type_name("FRACTION")
      ->capture_default_str();
}

// Options shared by the splitting and merging subcommands; one Common is bound to all of them.
// output_options keeps each subcommand's -o option so parse_arguments can tell "-o ''" (given,
// empty) from no -o at all.
struct Common {
  std::string mode = "fast";
  std::string output;
  bool json = false;
  bool quiet = false;
  bool dry_run = false;
  bool verbose = false;
  std::vector<CLI::Option*> output_options;
};

void add_common(CLI::App* sub, Common& c) {
  sub->add_option("--mode", c.mode,
                  "fast (copy the streams, cuts at key frames), exact (splits of H.264 video: cuts at the "
                  "frame, re-encodes only the frames next to each cut) or compatible (re-encode; exact cuts)")
      ->type_name("fast|exact|compatible")
      ->capture_default_str();
  auto* output = sub->add_option("-o,--output", c.output,
                  "result folder (default: beside the first input, NAME_parts or NAME_merged; "
                  "NAME_001... when taken)")
      ->type_name("PATH");
  // Kept so that count() later shows whether -o was given on the parsed subcommand.
  c.output_options.push_back(output);
  sub->add_flag("--json", c.json, "print the plan and the final task snapshot as JSON lines on standard output");
  sub->add_flag("-q,--quiet", c.quiet, "print nothing but errors (and the --json lines)");
  sub->add_flag("-n,--dry-run", c.dry_run, "plan only: check the request, show the plan, write nothing");
  sub->add_flag("-v,--verbose", c.verbose,
                "when done, print what was checked before the files were published (per file: duration, size "
                "and each check with its measured values)");
}

// Must match the names given to add_subcommand and returned by command_name; it screens the first
// word and feeds the "did you mean" search.
constexpr const char* kSubcommands[] = {"probe", "list", "split-time", "split-size", "split-silence", "split-chapters", "merge"};

// "Run 'tovalin-cli split-time --help' ..." for a subcommand, the top-level
// help otherwise.
std::string help_hint(const std::string& sub) {
  // For "merge" this gives "Run 'tovalin-cli merge --help' ..."; for an empty name, "Run
  // 'tovalin-cli --help' ...".
  return fmt::format("Run 'tovalin-cli {}--help' for more information.\n", sub.empty() ? "" : sub + " ");
}

std::string usage_error(const std::string& sub, const std::string& option, const std::string& why) {
  // For example: "tovalin-cli: --mode: 'x' is not a mode; ..." followed by the help hint line.
  return fmt::format("tovalin-cli: {}: {}\n{}", option, why, help_hint(sub));
}

// Levenshtein distance, for "did you mean" on a mistyped subcommand.
size_t edit_distance(std::string_view a, std::string_view b) {
  // One row of the dynamic-programming table: after pass i, row[j] is the distance between the
  // first i bytes of a and the first j bytes of b; row 0 is j insertions.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // diag holds the previous row's value at j-1, which the inner loop overwrites before it is
    // needed.
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      // Deleting from a, inserting into a, or substituting (free when the bytes match);
      // "splt-time" against "split-time" comes out at 1.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

// The usage error for a missing or unknown subcommand: what was not
// understood, the closest subcommand when one is near, and the list.
std::string subcommand_error(const std::optional<std::string>& word) {
  std::string text;
  if (!word) {
    text = "tovalin-cli: no subcommand given\n";
  } else {
    text = fmt::format("tovalin-cli: '{}' is not a subcommand\n", printable(*word));
    const char* best = nullptr;
    // Only distances 0, 1 or 2 are suggested; on a tie the earlier name in kSubcommands is kept,
    // because the comparison is strict.
    size_t best_distance = 3;  // suggest only close matches
    for (const char* name : kSubcommands) {
      const size_t d = edit_distance(*word, name);
      if (d < best_distance) {
        best_distance = d;
        best = name;
      }
    }
    if (best) text += fmt::format("Did you mean '{}'?\n", best);
  }
  text +=
      "Subcommands:\n"
      "  probe FILE                  print the media summary of FILE as JSON\n"
      "  list FOLDER                 list the media files in FOLDER in natural order\n"
      "  split-time FILE -s DURATION split into parts of a fixed duration\n"
      "  split-size FILE -b SIZE     split into parts of at most a byte size\n"
      "  split-silence FILE          split at the silences of the audio\n"
      "  split-chapters FILE         split at the chapters, one part per chapter\n"
      "  merge FILE FILE...          join files of one kind into one, in order\n";
  text += help_hint("");
  return text;
}

// A folder to suggest in place of `derived`, a default output whose name is
// not UTF-8: its name with the bad bytes as "_", in the same folder when that
// folder's own path is UTF-8, otherwise in the current folder.
std::string suggested_output(const std::string& derived) {
  // For "out/clip_parts" the folder is "out" and only "clip_parts" is underscored; a path with no
  // slash is taken as living in ".".
  const auto slash = derived.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : derived.substr(0, slash);
  const std::string name = utf8_underscored(slash == std::string::npos ? derived : derived.substr(slash + 1));
  // The folder is kept only when its own path is usable; otherwise the suggestion falls back to
  // the current folder.
  if (!unusable_path_reason(folder)) return (folder.empty() ? "" : folder) + "/" + name;
  return "./" + name;
}

// A minimum silence or pause length: the reason it is refused (empty when
// it is accepted) and its value.
std::pair<std::string, double> read_min_silence(const std::string& text) {
  // Accepts the forms named in kDurationHelp; the parser's own message is passed on when the text
  // is not a duration.
  auto m = parse_duration(text);
  if (!m) return {m.error, 0};
  // Written as !(x > 0) so that zero, negatives and NaN are all refused.
  if (!(*m.value > 0)) {
    return {fmt::format("'{}' is not a silence length; give one greater than 0, e.g. --min-silence 0.5",
                        printable(text)),
            0};
  }
  return {"", *m.value};
}

// The pause options of split-time and split-size: the option and the reason
// when one is refused. The pause options mean nothing without --at-pauses.
std::optional<std::pair<std::string, std::string>> read_pauses(const std::string&, const PauseTexts& p,
                                                               Invocation& inv) {
  // The default 0.3 is set before the checks; on any refusal the caller discards inv, so fields
  // left half-set are never used.
  inv.at_pauses = p.at_pauses;
  inv.min_silence = 0.3;
  // Threshold and window are checked even without --at-pauses, so a bad value is refused whether
  // or not the flag is given.
  auto t = parse_number(p.threshold);
  if (!t) return std::pair<std::string, std::string>{"--threshold-db", t.error};
  if (!(*t.value < 0)) {
    return std::pair<std::string, std::string>{
        "--threshold-db",
        fmt::format("'{}' is not below 0 dB; give a negative level, e.g. --threshold-db -40", printable(p.threshold))};
  }
  inv.threshold_db = *t.value;
  if (!p.min_silence.empty()) {
    auto m = read_min_silence(p.min_silence);
    if (!m.first.empty()) return std::pair<std::string, std::string>{"--min-silence", m.first};
    inv.min_silence = m.second;
  }
  auto w = parse_number(p.window);
  // The window must lie in (0, 0.5]: 0.5 passes, 0.6 and 0 are refused. Text that is not a number
  // gets this message too, not parse_number's.
  if (!w || !(*w.value > 0) || !(*w.value <= 0.5)) {
    return std::pair<std::string, std::string>{
        "--pause-window", fmt::format("'{}' is not a window; give a fraction of the part length greater than 0 and "
                                      "at most 0.5, e.g. --pause-window 0.1",
                                      printable(p.window))};
  }
  inv.pause_window = *w.value;
  return std::nullopt;
}

}  // namespace

// Names as typed on the command line; compatible_command uses them to rebuild a run.
const char* command_name(Command c) {
  switch (c) {
    case Command::probe: return "probe";
    case Command::list: return "list";
    case Command::split_time: return "split-time";
    case Command::split_size: return "split-size";
    case Command::split_silence: return "split-silence";
    case Command::split_chapters: return "split-chapters";
    case Command::merge: return "merge";
  }
  // Reached only for a value outside the listed enumerators.
  return "";
}

ParseOutcome parse_arguments(const std::vector<std::string>& args) {
  CLI::App cli{"Tovalin: split and merge local video and audio files with FFmpeg.\n"
               "Every output is staged in a hidden folder, validated, and published with one rename;\n"
               "files are processed on this device.",
               "tovalin-cli"};
  // CLI11 answers --version by throwing a ParseError with exit code 0, which the catch below turns
  // into output text.
  cli.set_version_flag("--version", "tovalin-cli " + std::string(app::config::kVersion));
  // Exactly one subcommand per run.
  cli.require_subcommand(1);
  cli.footer(
      "Exit status: 0 done, 1 refused or failed, 2 usage error, 130 cancelled (Ctrl-C).\n"
      "Run 'tovalin-cli SUBCOMMAND --help' for the options and examples of each subcommand.");

  // Every option is bound by reference to these locals, which outlive cli.parse because both live
  // in this call.
  Invocation inv;
  // probe and list fill file; the other subcommands fill files.
  std::string file;
  std::vector<std::string> files;
  // split-silence has its own threshold text, separate from the --at-pauses one in PauseTexts,
  // with the same -40 default.
  std::string seconds_text, size_text, threshold_text = "-40", min_silence_text;
  Common common;
  PauseTexts pauses;

  bool probe_json = false;
  auto* probe = cli.add_subcommand("probe", "Print the media summary of FILE as JSON");
  probe->add_option("FILE", file, "media file")->required();
  probe->add_flag("--json", probe_json, "print an error as its JSON record on standard output too");
  probe->footer("Examples:\n  tovalin-cli probe talk.mp4\n  tovalin-cli probe song.mp3 | jq .durationSeconds");

  bool list_json = false;
  auto* list = cli.add_subcommand("list", "List the media files in FOLDER in natural order, one per line");
  list->add_option("FOLDER", file, "folder to list (not its subfolders)")->required();
  bool list_null = false;
  list->add_flag("--json", list_json,
                 "print the list as one JSON array (names that are not UTF-8 are shown altered)");
  list->add_flag("-0,--null", list_null, "end each name with a NUL byte instead of a line break (for xargs -0)");
  list->footer(
      "Media files end in mp4, mov, mkv, mp3, wav, m4a, aac, ogg, webm or flac; clip2 comes before clip10.\n"
      "Examples:\n  tovalin-cli list ~/Videos/lectures\n"
      "  tovalin-cli list -0 ~/Music/album | xargs -0 tovalin-cli merge");

  auto* split_time = cli.add_subcommand("split-time", "Split FILE into parts of a fixed duration");
  split_time->add_option("FILES", files, kFilesHelp)->required()->expected(1, -1);
  split_time->add_option("-s,--seconds", seconds_text, "duration of each part")->required()->type_name("DURATION");
  add_common(split_time, common);
  add_pause_options(split_time, pauses);
  split_time->footer(std::string(kDurationHelp) + kQueueHelp + kPauseHelp +
                     "Examples:\n  tovalin-cli split-time lecture.mp4 --seconds 600\n"
                     "  tovalin-cli split-time lecture.mp4 --seconds 10m --mode compatible\n"
                     "  tovalin-cli split-time podcast.mp3 -s 1h -o /tmp/podcast_hours\n"
                     "  tovalin-cli split-time talk.mp3 -s 10m --at-pauses\n"
                     "  tovalin-cli split-time ep1.mp3 ep2.mp3 ep3.mp3 -s 15m -o ~/parts");

  auto* split_size = cli.add_subcommand("split-size", "Split FILE into parts of at most a byte size");
  split_size->add_option("FILES", files, kFilesHelp)->required()->expected(1, -1);
  split_size->add_option("-b,--max-bytes", size_text, "largest size of each part (at least 64 KiB)")
      ->required()
      ->type_name("SIZE");
  add_common(split_size, common);
  add_pause_options(split_size, pauses);
  split_size->footer(std::string(kSizeHelp) + kQueueHelp + kPauseHelp +
                     "Examples:\n  tovalin-cli split-size trip.mp4 --max-bytes 100MB\n"
                     "  tovalin-cli split-size trip.mkv --max-bytes 1.5GiB --json\n"
                     "  tovalin-cli split-size voice.wav -b 25000000\n"
                     "  tovalin-cli split-size lecture.mp3 -b 25MiB --at-pauses");

  auto* split_silence = cli.add_subcommand("split-silence", "Split FILE at the silences of its audio");
  split_silence->add_option("FILES", files, "media files (a video needs --mode exact or --mode compatible); several are split one after another")
      ->required()
      ->expected(1, -1);
  split_silence->add_option("--threshold-db", threshold_text, "audio quieter than this counts as silence")
      ->type_name("DB")
      ->capture_default_str();
  split_silence->add_option("--min-silence", min_silence_text, "shortest silence that counts (default: 1)")
      ->type_name("DURATION");
  add_common(split_silence, common);
  split_silence->footer(std::string(kDurationHelp) +
                        "The whole audio is analysed before the plan is shown (this takes a while on long\n"
                        "files); the parts are then cut at the silences found.\n"
                        "Examples:\n  tovalin-cli split-silence interview.mp3\n"
                        "  tovalin-cli split-silence interview.mp3 --threshold-db -35 --min-silence 0.5\n"
                        "  tovalin-cli split-silence talk.mp4 --mode exact");

  auto* split_chapters = cli.add_subcommand("split-chapters", "Split FILE at its chapters, one part per chapter");
  split_chapters->add_option("FILES", files, kFilesHelp)->required()->expected(1, -1);
  // Kept as text so that "2.5" or "0" can be refused with a --per message instead of the parser's.
  std::string per_text = "1";
  split_chapters->add_option("--per", per_text, "chapters in each part")->type_name("N")->capture_default_str();
  add_common(split_chapters, common);
  split_chapters->footer(std::string(kQueueHelp) +
                         "Each part is named with its number and its first chapter's title. Fast mode cuts at the\n"
                         "first key frame at or after each chapter's start; compatible mode at the chapter's time.\n"
                         "Examples:\n  tovalin-cli split-chapters audiobook.m4b\n"
                         "  tovalin-cli split-chapters lectures.mkv --per 3 --mode compatible");

  auto* merge = cli.add_subcommand("merge", "Join FILE FILE... (all video or all audio) into one file, in order");
  merge->add_option("FILES", files, "media files, in merge order")->required()->expected(1, -1);
  add_common(merge, common);
  bool no_input_chapters = false;
  merge->add_flag("--no-input-chapters", no_input_chapters,
                  "write no chapter per input (by default each input becomes a chapter titled with its file name, "
                  "where the output container holds chapters)");
  merge->footer(
      "Fast mode copies the streams and needs inputs with the same codecs and parameters;\n"
      "compatible mode re-encodes and accepts any mix of one kind.\n"
      "Examples:\n  tovalin-cli merge part1.mp4 part2.mp4 part3.mp4\n"
      "  tovalin-cli merge a.mp3 b.m4a --mode compatible -o ~/Music/joined\n"
      "  tovalin-cli merge clip*.mov --json");

  ParseOutcome outcome;
  // Sets the usage exit code 2 and error text, and returns a copy of outcome for the caller to
  // return.
  auto fail = [&](const std::string& sub, const std::string& option, const std::string& why) {
    outcome.exit_code = 2;
    outcome.err = usage_error(sub, option, why);
    return outcome;
  };

  // The subcommand comes first; a missing or unknown one is answered with the
  // list of subcommands rather than the parser's generic complaint.
  if (args.empty()) {
    outcome.exit_code = 2;
    outcome.err = subcommand_error(std::nullopt);
    return outcome;
  }
  // A first word starting with '-' goes to CLI11 so that top-level --help and --version still
  // work; any other first word must be a known subcommand, so "splt-time" gets the subcommand list
  // with "Did you mean 'split-time'?".
  if (!args.front().starts_with("-") &&
      std::find(std::begin(kSubcommands), std::end(kSubcommands), args.front()) == std::end(kSubcommands)) {
    outcome.exit_code = 2;
    outcome.err = subcommand_error(args.front());
    return outcome;
  }

  // CLI11 reads argv[0] as the program name; the pointers stay valid because args is not changed
  // while cli.parse runs.
  std::vector<const char*> argv{"tovalin-cli"};
  for (const auto& a : args) argv.push_back(a.c_str());

  std::ostringstream out, err;
  try {
    cli.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    // CLI11 reports help and version as a ParseError with exit code 0; cli.exit writes their text
    // into the streams captured here.
    if (e.get_exit_code() == 0) {  // --help, --version
      cli.exit(e, out, err);
      outcome.out = out.str();
      outcome.err = err.str();
      return outcome;
    }
    // An error before any subcommand was recognised (an unknown top-level option, say) gets the
    // subcommand list instead of the parser's text.
    if (cli.get_subcommands().empty()) {
      outcome.exit_code = 2;
      outcome.err = subcommand_error(std::nullopt);
      return outcome;
    }
    outcome.exit_code = 2;
    // Otherwise the parser's message, with the help hint of the subcommand that was being parsed.
    outcome.err = fmt::format("tovalin-cli: {}\n{}", printable(e.what()),
                              help_hint(cli.get_subcommands().front()->get_name()));
    return outcome;
  }
  const std::string sub = cli.get_subcommands().front()->get_name();

  // Option values are checked here, before any work: a value that cannot be
  // right for any file is a usage error that names the option and what it
  // accepts, not a refusal from planning.
  if (common.mode == "exact" && sub == "merge") {
    // Checked before the general mode check, so "merge --mode exact" gets the merge-specific
    // reason.
    return fail(sub, "--mode", "a merge has no cuts to make exact; use --mode fast or --mode compatible");
  }
  if (common.mode != "fast" && common.mode != "compatible" && common.mode != "exact") {
    return fail(sub, "--mode", fmt::format("'{}' is not a mode; use --mode fast, --mode exact or --mode compatible",
                                           printable(common.mode)));
  }
  inv.mode = common.mode;
  // Each subcommand has its own -o option bound to common.output; only the parsed one has a count,
  // and "-o ''" is refused instead of being taken as no output.
  for (const auto* o : common.output_options) {
    if (o->count() == 0) continue;
    if (common.output.empty()) return fail(sub, "--output", "the output path must not be empty");
    inv.output = common.output;
  }
  inv.json = common.json;
  inv.quiet = common.quiet;
  inv.dry_run = common.dry_run;
  inv.verbose = common.verbose;
  // An empty files means probe or list, whose single path sits in file.
  inv.files = files.empty() ? std::vector<std::string>{file} : files;

  if (probe->parsed()) {
    inv.command = Command::probe;
    inv.json = probe_json;
  } else if (list->parsed()) {
    inv.command = Command::list;
    inv.json = list_json;
    inv.null_separated = list_null;
    // --null and --json together are refused because both choose the list's output format.
    if (list_json && list_null) return fail(sub, "--null", "cannot be combined with --json");
  } else if (split_time->parsed()) {
    inv.command = Command::split_time;
    auto s = parse_duration(seconds_text);
    if (!s) return fail(sub, "--seconds", s.error);
    if (!(*s.value > 0)) {
      return fail(sub, "--seconds", fmt::format("'{}' is not a part duration; give one greater than 0, "
                                                "e.g. --seconds 600 or --seconds 10m", printable(seconds_text)));
    }
    inv.seconds = *s.value;
    if (auto refused = read_pauses(sub, pauses, inv)) return fail(sub, refused->first, refused->second);
  } else if (split_size->parsed()) {
    inv.command = Command::split_size;
    auto b = parse_size(size_text);
    if (!b) return fail(sub, "--max-bytes", b.error);
    // Decimal and binary units differ here: "64KB" is 64000 bytes and refused, "64K" is 65536
    // bytes and accepted.
    if (*b.value < kMinPartBytes) {
      return fail(sub, "--max-bytes",
                  fmt::format("{} is {} bytes; the smallest limit is 64KiB ({} bytes), e.g. --max-bytes 64KiB",
                              printable(size_text), *b.value, kMinPartBytes));
    }
    inv.max_bytes = *b.value;
    if (auto refused = read_pauses(sub, pauses, inv)) return fail(sub, refused->first, refused->second);
  } else if (split_silence->parsed()) {
    inv.command = Command::split_silence;
    auto t = parse_number(threshold_text);
    if (!t) return fail(sub, "--threshold-db", t.error);
    if (!(*t.value < 0)) {
      return fail(sub, "--threshold-db", fmt::format("'{}' is not below 0 dB; give a negative level, "
                                                     "e.g. --threshold-db -40", printable(threshold_text)));
    }
    inv.threshold_db = *t.value;
    if (!min_silence_text.empty()) {
      auto m = read_min_silence(min_silence_text);
      if (!m.first.empty()) return fail(sub, "--min-silence", m.first);
      inv.min_silence = m.second;
    }
  } else if (split_chapters->parsed()) {
    inv.command = Command::split_chapters;
    auto n = parse_number(per_text);
    // A whole number from 1 to 1e9: "2.5", "0" and "nan" are refused; the cap keeps the cast to
    // uint64 in range.
    if (!n || !(*n.value >= 1) || *n.value != std::floor(*n.value) || *n.value > 1e9) {
      return fail(sub, "--per", fmt::format("'{}' is not a number of chapters; give a whole number of at least 1, "
                                            "e.g. --per 2", printable(per_text)));
    }
    inv.chapters_per_part = static_cast<std::uint64_t>(*n.value);
  } else if (merge->parsed()) {
    inv.command = Command::merge;
    inv.files = files;
    inv.chapter_per_input = !no_input_chapters;
  }

  // Paths: the application records them as UTF-8 text, so a name that is
  // not UTF-8 would come back altered and the work would follow the altered
  // name. Inputs are read under their own bytes; what is written (the output
  // folder, named or derived from the first input) must be a UTF-8 name.
  if (is_queue(inv)) {
    // Several inputs: --output is a folder that exists and receives each
    // input's own folder; without it each folder goes beside its input.
    if (inv.output) {
      // With an error code, a path that cannot be checked counts as no folder and is refused below
      // instead of throwing.
      std::error_code ec;
      if (unusable_path_reason(*inv.output)) {
        return fail(sub, "--output", fmt::format("'{}': the name is not valid UTF-8; choose a folder name "
                                                 "in UTF-8", printable(*inv.output)));
      }
      if (!fs::is_directory(*inv.output, ec)) {
        return fail(sub, "--output",
                    fmt::format("'{}' is not an existing folder; with several files --output names the folder "
                                "that receives each file's own folder",
                                printable(*inv.output)));
      }
    }
    // Every input's result folder is checked before any work starts, so one unusable name refuses
    // the whole run.
    for (const auto& f : inv.files) {
      const std::string derived = queue_output_for(inv, f);
      if (unusable_path_reason(derived)) {
        return fail(sub, printable(f),
                    "the name is not valid UTF-8, so no result folder can be named after it; rename the file or "
                    "split it on its own with --output");
      }
    }
  } else if (inv.command != Command::probe && inv.command != Command::list) {
    if (inv.output) {
      if (unusable_path_reason(*inv.output)) {
        return fail(sub, "--output", fmt::format("'{}': the name is not valid UTF-8; choose a folder name "
                                                 "in UTF-8", printable(*inv.output)));
      }
      // The suggestion joins the given path with the first input's file name and the usual suffix,
      // showing a folder that would be created inside it.
      if (names_no_folder(*inv.output)) {
        return fail(sub, "--output",
                    fmt::format("'{}' names no new folder; the result goes into a folder that does not exist "
                                "yet, e.g. -o {}",
                                printable(*inv.output), printable(output_path_for(
                                    (fs::path(*inv.output) / fs::path(inv.files.front()).filename()).string(),
                                    inv.command == Command::merge ? "_merged" : "_parts"))));
      }
    } else if (!inv.files.empty()) {
      // The same default that plan_call derives, so the check covers the folder that would
      // actually be written.
      const std::string derived =
          output_path_for(inv.files.front(), inv.command == Command::merge ? "_merged" : "_parts");
      if (unusable_path_reason(derived)) {
        return fail(sub, printable(inv.files.front()),
                    fmt::format("the name is not valid UTF-8, so no result folder can be named after it; "
                                "name one with --output, e.g. -o {}",
                                printable(suggested_output(derived))));
      }
    }
  }
  // A fast merge lists its inputs in a text manifest for FFmpeg, one line
  // each, in UTF-8: a name with a line break or bytes that are not UTF-8
  // cannot be written there. Compatible mode hands each input to FFmpeg
  // directly and reads any name.
  if (inv.command == Command::merge && inv.mode == "fast") {
    for (const auto& f : inv.files) {
      // Both CR and LF are refused, as either would break the one-name-per-line manifest.
      if (unusable_path_reason(f) || f.find_first_of("\n\r") != std::string::npos) {
        return fail(sub, printable(f),
                    "a fast merge cannot name this file in its list for FFmpeg (a line break or bytes that are "
                    "not UTF-8); use --mode compatible, or rename the file");
      }
    }
  }
  outcome.invocation = std::move(inv);
  return outcome;
}

std::string output_path_for(const std::string& path, const std::string& suffix) {
  // No output folder is passed (nullopt), so default_output_path decides where the derived folder
  // goes.
  return app::default_output_path(path, std::nullopt, suffix);
}

std::string compatible_command(const Invocation& inv) {
  // Carries the mode, the common flags and the files; the output and each file go through
  // shell_quote.
  std::string line = std::string("tovalin-cli ") + command_name(inv.command) + " --mode compatible";
  if (inv.output) line += " --output " + shell_quote(*inv.output);
  if (inv.json) line += " --json";
  if (inv.quiet) line += " --quiet";
  if (inv.dry_run) line += " --dry-run";
  if (inv.verbose) line += " --verbose";
  // A file named like an option follows the end of the options.
  if (std::any_of(inv.files.begin(), inv.files.end(), [](const std::string& f) { return f.starts_with("-"); })) {
    line += " --";
  }
  for (const auto& f : inv.files) line += " " + shell_quote(f);
  return line;
}

// A merge takes all its files as one job, and probe and list are never split, so only the split
// subcommands with two or more files form a queue.
bool is_queue(const Invocation& inv) {
  return inv.files.size() > 1 && inv.command != Command::merge && inv.command != Command::probe &&
         inv.command != Command::list;
}

std::string queue_output_for(const Invocation& inv, const std::string& input) {
  // With --output the folder given is the parent: each input gets the file name of its own
  // "_parts" folder inside it.
  if (!inv.output) return output_path_for(input, "_parts");
  return (fs::path(*inv.output) / fs::path(output_path_for(input, "_parts")).filename()).string();
}

PlanCall plan_call(const Invocation& inv) {
  const std::string& first = inv.files.empty() ? std::string() : inv.files.front();
  const bool merging = inv.command == Command::merge;
  // An explicit --output is used as is; otherwise the first input's "_merged" or "_parts" folder.
  return plan_call_for(inv, first, inv.output.value_or(output_path_for(first, merging ? "_merged" : "_parts")));
}

PlanCall plan_call_for(const Invocation& inv, const std::string& first, const std::string& output) {
  // An ordered JSON object keeps keys in insertion order, so each request serializes with its
  // fields in the order written below.
  nlohmann::ordered_json req;
  auto add_pauses = [&] {
    // Pause keys are added only with --at-pauses, so a plain split request carries none of them.
    if (!inv.at_pauses) return;
    req["atPauses"] = true;
    req["thresholdDb"] = inv.threshold_db;
    req["minimumSeconds"] = inv.min_silence;
    req["pauseWindow"] = inv.pause_window;
  };
  switch (inv.command) {
    case Command::split_time:
      req = {{"input", first}, {"output", output}, {"seconds", inv.seconds}, {"mode", inv.mode}};
      add_pauses();
      return {"plan_split_time", req};
    case Command::split_size:
      req = {{"input", first}, {"output", output}, {"maxBytes", inv.max_bytes}, {"mode", inv.mode}};
      add_pauses();
      return {"plan_split_size", req};
    case Command::split_chapters:
      req = {{"input", first}, {"output", output}, {"mode", inv.mode}, {"chaptersPerPart", inv.chapters_per_part}};
      return {"plan_split_chapters", req};
    case Command::split_silence:
      req = {{"input", first},
             {"output", output},
             {"thresholdDb", inv.threshold_db},
             {"minimumSeconds", inv.min_silence},
             {"mode", inv.mode}};
      return {"plan_split_silence", req};
    case Command::merge:
      req = {{"inputs", inv.files}, {"output", output}, {"mode", inv.mode}};
      // The key is written only when chapters per input are turned off.
      if (!inv.chapter_per_input) req["chapterPerInput"] = false;
      return {"plan_merge", req};
    // probe and list make no plan; they fall through to an empty PlanCall.
    case Command::probe:
    case Command::list:
      break;
  }
  return {};
}

}  // namespace tovalin::cli
