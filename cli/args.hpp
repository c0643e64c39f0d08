#pragma once
// The command line of tovalin-cli: subcommands, their options and the
// request records they turn into.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovalin::cli {

enum class Command { probe, list, split_time, split_size, split_silence, split_chapters, merge };

struct Invocation {
  Command command = Command::probe;
  std::vector<std::string> files;  // probe: one; list: the folder; splits: one or more (a queue); merge: all inputs
  double seconds = 0;                  // split-time
  std::uint64_t max_bytes = 0;         // split-size
  double threshold_db = -40;           // split-silence
  double min_silence = 1;              // split-silence; split-time and split-size at pauses
  bool at_pauses = false;              // split-time, split-size: end the parts in pauses
  double pause_window = 0.1;           // how far a cut may move, as a fraction of the part length
  std::uint64_t chapters_per_part = 1; // split-chapters
  bool chapter_per_input = true;       // merge: one chapter per input where the container holds chapters
  std::string mode = "fast";
  std::optional<std::string> output;   // --output, else beside the first input
  bool json = false;
  bool quiet = false;
  bool dry_run = false;                // plan only: print the plan, write nothing
  bool verbose = false;                // after a task: print what its validation checked
  bool null_separated = false;         // list: end names with NUL instead of a line break
};

// What parsing decided: run an invocation, or leave with a status and the
// text already rendered (help and version on stdout, usage errors on stderr).
struct ParseOutcome {
  std::optional<Invocation> invocation;
  int exit_code = 0;
  std::string out;
  std::string err;
};

ParseOutcome parse_arguments(const std::vector<std::string>& args);  // args without the program name

// The default output beside `path`: its folder (or "." for a bare name),
// its name up to the last dot that is not the first character, and `suffix`.
// "/media/a/trip.mp4" + "_parts" gives "/media/a/trip_parts".
std::string output_path_for(const std::string& path, const std::string& suffix);

// The planning command and its "request" argument for a task invocation.
struct PlanCall {
  std::string command;
  nlohmann::ordered_json request;
};
PlanCall plan_call(const Invocation& inv);
// The call for one input of a split with the proposed output folder `output`.
PlanCall plan_call_for(const Invocation& inv, const std::string& input, const std::string& output);

// Whether the invocation splits several files one after another.
bool is_queue(const Invocation& inv);

// The proposed output folder of one input of a queue: inside --output when
// given, else beside the input, named NAME_parts.
std::string queue_output_for(const Invocation& inv, const std::string& input);

const char* command_name(Command c);

// The same invocation of a merge in compatible mode, as one shell command
// line with every word quoted as the shell needs.
std::string compatible_command(const Invocation& inv);

}  // namespace tovalin::cli
