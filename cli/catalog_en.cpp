// English texts of the error codes, as the interface shows them. Kept equal
// to the interface's English catalogue (ui/src/i18n/catalog.ts) by a test.

#include "cli/catalog_en.hpp"

namespace tovalin::cli {

// Returns the same vector on every call. It is built once, on the first call, as a function-local
// static, so callers may keep the reference and the pointers that find_english hands out for the
// life of the program.
const std::vector<CatalogEntry>& english_catalog() {
  // Each view points at a string literal, which lives for the whole program, so the entries never
  // dangle. Each of the 24 codes appears once. A repeated code would be hidden behind its first
  // entry, because lookups stop at the first match.
  static const std::vector<CatalogEntry> kEntries{
      {"NO_MEDIA_FILES",
       "No media files found",
       "Choose another folder."},
      {"MIXED_MEDIA_TYPES",
       "Video and audio cannot be merged together",
       "Choose only video files or only audio files."},
      {"CANCELLED",
       "Processing cancelled",
       "You can create another task now."},
      {"ENGINE_UNAVAILABLE",
       "Media engine unavailable",
       "Reinstall Tovalin or check the FFmpeg files."},
      {"INVALID_OPTIONS",
       "Invalid split options",
       "Check the input options."},
      {"INVALID_PROCESSING_MODE",
       "Invalid processing mode",
       "Choose Fast or Compatibility first."},
      {"INVALID_SPLIT_DURATION",
       "Part duration must be greater than 0",
       "Enter a valid number of seconds."},
      {"SPLIT_DURATION_TOO_LONG",
       "Part duration must be shorter than the source file",
       "If this file does not need splitting, use the original file."},
      {"SPLIT_SIZE_TOO_SMALL",
       "The file-size limit is too small",
       "Use a limit of at least 64 KB."},
      {"SOURCE_BELOW_SIZE_LIMIT",
       "The source file is already below the size limit",
       "Use the original file without splitting it."},
      {"MERGE_REQUIRES_TWO_FILES",
       "At least two files are required",
       "Add more media files to merge."},
      {"NO_SILENCE_FOUND",
       "No matching silence intervals were found",
       "Raise the silence threshold, shorten the minimum silence, or split by duration or file size."},
      {"SILENCE_FAST_VIDEO_UNSUPPORTED",
       "Video silence splitting requires compatible mode",
       "Compatible mode keeps each cut inside the detected silence."},
      {"PLAN_EXPIRED",
       "The task plan has expired",
       "Create the plan again before processing."},
      {"NOT_A_DIRECTORY",
       "This is not a folder",
       "Choose a folder containing media files."},
      {"FAST_SPLIT_TIMING_UNSUPPORTED",
       "Fast mode cannot split this video at the requested duration",
       "Switch to Compatible mode and try again."},
      {"OUTPUT_FAILED",
       "Could not create output files",
       "Check output directory permissions and free disk space."},
      {"PROCESSING_FAILED",
       "Processing this file failed",
       "Try again; if the problem persists, view the technical details."},
      {"TASK_BUSY",
       "Another task is already processing",
       "Wait for it to finish or cancel it first."},
      {"UNSUPPORTED_MEDIA",
       "No usable video or audio stream found",
       "Choose a supported media file."},
      {"INPUT_UNREADABLE",
       "Could not read this file",
       "Make sure the file exists, is not corrupted, and is readable."},
      {"INTERNAL_ERROR",
       "An internal error occurred",
       "Try again; if the problem persists, view the technical details."},
      {"OUTPUT_DIRECTORY_MISSING",
       "Output directory does not exist",
       "Make sure the task finished and the output file was not moved."},
      {"UNKNOWN",
       "Operation failed",
       "Try again."},
  };
  return kEntries;
}
const CatalogEntry* find_english(std::string_view code) {
  // A linear scan with a byte-for-byte comparison, so the case of a code must match exactly. While
  // the codes stay distinct, the order of the table does not change the result.
  for (const auto& e : english_catalog()) {
    // Returns a pointer into the static vector, not to a copy, so it stays valid after the call.
    if (e.code == code) return &e;
  }
  // Codes the catalogue lacks, such as an empty string or a lower-case spelling, end up here.
  // Callers must test for null before reading the texts.
  return nullptr;
}

}  // namespace tovalin::cli
