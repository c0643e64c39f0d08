/*
 * Looks an error code up in a fixed table of advice written in terms of the program's options. It
 * returns the matching text, or nothing so that the catalogue's own suggestion is used.
 */
#include "cli/hints.hpp"

#include <array>
#include <utility>

namespace tovalin::cli {

std::optional<std::string_view> cli_hint(std::string_view code) {
  // The 15 in the type must equal the number of entries. One more entry fails to compile, while
  // one fewer leaves an empty pair whose empty code would match an empty lookup.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kHints{{
      {"INVALID_PROCESSING_MODE", "Use --mode fast or --mode compatible."},
      {"INVALID_SPLIT_DURATION", "Give --seconds a duration greater than 0, e.g. --seconds 600 or --seconds 10m."},
      {"SPLIT_DURATION_TOO_LONG",
       "Give --seconds a duration shorter than the file (see its durationSeconds in tovalin-cli probe), "
       "or use the original file."},
      {"SPLIT_SIZE_TOO_SMALL", "Use --max-bytes 64KiB (65536 bytes) or more."},
      {"SOURCE_BELOW_SIZE_LIMIT",
       "Give --max-bytes a size below the file's own size (see its sizeBytes in tovalin-cli probe), "
       "or use the original file."},
      {"MERGE_REQUIRES_TWO_FILES", "Name two or more files: tovalin-cli merge FILE FILE..."},
      {"NO_SILENCE_FOUND",
       "Raise --threshold-db (e.g. --threshold-db -30), shorten --min-silence (e.g. --min-silence 0.5), "
       "or use split-time or split-size."},
      {"SILENCE_FAST_VIDEO_UNSUPPORTED", "Add --mode exact or --mode compatible: both keep each cut inside the detected silence."},
      {"EXACT_UNSUPPORTED", "Run the same command again with --mode compatible."},
      {"FAST_SPLIT_TIMING_UNSUPPORTED", "Run the same command again with --mode compatible."},
      {"MERGE_INCOMPATIBLE",
       "Fast mode copies the streams, so every file must match the first; --mode compatible re-encodes them."},
      {"PLAN_EXPIRED", "Run the same command again: the file changed while it was being analysed."},
      {"OUTPUT_FAILED",
       "Check that you may write to the output's folder and that the disk has room, or choose another "
       "folder with --output."},
      {"PROCESSING_FAILED", "Try again; if the problem persists, the detail line tells what failed."},
      {"INTERNAL_ERROR", "Try again; if the problem persists, the detail line tells what failed."},
  }};
  // A linear scan with an exact, case-sensitive comparison; while the codes are distinct, their
  // order does not matter.
  for (const auto& [c, hint] : kHints) {
    if (c == code) return hint;
  }
  // Codes such as CANCELLED or UNKNOWN have no entry here and return nothing.
  return std::nullopt;
}

}  // namespace tovalin::cli
