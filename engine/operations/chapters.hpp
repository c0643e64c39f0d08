#pragma once
// The split at chapters: one part per chapter (or per group of chapters),
// each part named with its number and its chapter's title.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/error.hpp"
#include "engine/operations/driver.hpp"
#include "engine/operations/pauses.hpp"
#include "engine/probe/model.hpp"

namespace tovalin::engine {

// The longest title a part name carries, in bytes of UTF-8.
inline constexpr std::size_t kLongestTitleBytes = 120;

// A chapter title as a piece of a file name: text that is not UTF-8 shown
// with U+FFFD, path separators, control and invisible format characters and
// the characters other systems refuse in names replaced, runs of spaces
// made one, dots and spaces trimmed from both ends, a name that some systems
// reserve for devices (CON, NUL, COM1...) prefixed with "_", and the result
// cut to `max_bytes` at a character boundary. Empty when nothing is left.
std::string safe_title(std::string_view title, std::size_t max_bytes = kLongestTitleBytes);

// The part names, without extension: "01 Title" ... with the number counted
// from 1, at least two digits and as many as the last number needs, so the
// names sort in the parts' order. A title that is empty once made safe
// becomes "Chapter N".
std::vector<std::string> chapter_part_names(const std::vector<std::string>& titles);

// Where a split at chapters cuts and what its parts are called.
struct ChapterCuts {
  std::vector<PausedCut> cuts;      // time: where parts meet; request: what the segmenter is given
  std::vector<std::string> titles;  // one per part: its first chapter's title (may be empty)
};

// One part per `per_part` chapters: a cut at the start of every group's first
// chapter (sorted by start). A cut that would leave a part shorter than the
// shortest part a split makes joins its group to the one before. With a
// grid (a stream copy of video) each cut moves to the first key frame at or
// after the chapter's start. No cut at all: an empty list.
ChapterCuts chapter_cuts(const std::vector<ChapterInfo>& chapters, double duration, std::size_t per_part,
                         const CutGrid* grid = nullptr);

// The chapters of a merge of `inputs`, each input's moved by the length of
// the inputs before it. `keep_own`: the inputs' own chapters (a chapter that
// a split cut in two is whole again). `per_input`: an input without chapters
// of its own (or every input, when its own are not kept) becomes one chapter
// titled with its file name without extension.
std::vector<ChapterInfo> merged_chapters(const std::vector<std::filesystem::path>& inputs,
                                         const std::vector<ProbeOutput>& probes, bool keep_own, bool per_input);

// Cuts the input at `requests` into parts named after `titles` (one more
// title than requests) and publishes them as the new folder `output`.
Result<StagedOutputs> split_at_chapters(const Engine& engine, const std::filesystem::path& input,
                                        const std::filesystem::path& output, const std::vector<double>& requests,
                                        const std::vector<std::string>& titles, ProcessingMode mode);

}  // namespace tovalin::engine
