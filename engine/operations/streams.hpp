#pragma once
// Which streams of an input reach the outputs of a split or a merge, how they
// are mapped on the FFmpeg command line, and what is left out and why.
//
// The main FFmpeg run (segmenter or concat) carries the media streams; cover
// art and chapters are added afterwards where the output container holds
// them, because the segment muxer writes a cover only into the first part and
// never writes chapters.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/base/error.hpp"
#include "engine/base/kinds.hpp"
#include "engine/probe/discovery.hpp"
#include "engine/probe/model.hpp"
#include "engine/output/validation_report.hpp"

namespace tovalin::engine {

enum class StreamOperation { Split, Merge };

// "video", "audio", "subtitle", "data", "attachment" or "cover" (an attached
// picture); anything else ffprobe reports is "data".
std::string stream_kind(const StreamInfo& stream);

// A stream (or the chapters, index absent) of the input that the outputs do
// not carry.
struct DroppedStream {
  std::optional<std::int64_t> index;
  std::string kind;    // as stream_kind, or "chapters"
  std::string reason;  // a short English text

  bool operator==(const DroppedStream&) const = default;
};

// {"index": N or null, "kind": "...", "reason": "..."}
nlohmann::ordered_json to_json(const DroppedStream& dropped);

// What a successful split or merge reports beside its files.
struct OperationReport {
  std::vector<DroppedStream> dropped;
  // The checks the published outputs passed.
  std::optional<ValidationReport> validation;
};

struct StreamSelection {
  // Input stream numbers carried by the main run, in file order.
  std::vector<std::int64_t> streams;
  // The input's cover art, added to every output.
  std::optional<std::int64_t> cover;
  // The input's chapters are written to the outputs.
  bool chapters = false;
  std::vector<DroppedStream> dropped;

  // "-map", "0:N" for every carried stream.
  std::vector<std::string> map_args() const;
};

// Chooses the streams for `operation` in `mode`, writing the container named
// by `extension` (lower case, no dot). Fast mode carries every video, audio
// and subtitle stream and the chapters that the container holds by stream
// copy; compatible mode carries the first video and the first audio stream,
// which it re-encodes, and keeps the cover and the chapters where its
// container holds them. Cover art is never carried as video.
StreamSelection select_streams(const ProbeOutput& probe, StreamOperation operation, ProcessingMode mode,
                               std::string_view extension);

// Whether a stream copy into the container named by `extension` (lower case,
// no dot) keeps chapters.
bool container_holds_chapters(std::string_view extension);

// The chapters that fall in [start, end) of the input, moved to start at 0
// and clipped to the part.
std::vector<ChapterInfo> chapters_within(const std::vector<ChapterInfo>& chapters, double start, double end);

// An FFmpeg metadata file ("ffmetadata") holding the chapters, times in
// milliseconds.
std::string ffmetadata_chapters(const std::vector<ChapterInfo>& chapters);

// Rewrites the output file `file` (which has `own_streams` streams) in place
// by stream copy, adding the cover stream `cover` of `cover_source` when both
// are given and the chapters when there are any. Nothing to add: no run.
Result<void> dress_output(const Engine& engine, const std::filesystem::path& file, std::size_t own_streams,
                          const std::optional<std::filesystem::path>& cover_source, std::optional<std::int64_t> cover,
                          const std::vector<ChapterInfo>& chapters);

}  // namespace tovalin::engine
