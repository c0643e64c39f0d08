#pragma once
// Joining two or more files of one kind into one: stream copy through the
// concat demuxer ("fast"), or decode, conform and re-encode through the concat
// filter ("compatible").

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/probe/discovery.hpp"
#include "engine/base/error.hpp"
#include "engine/probe/model.hpp"
#include "engine/operations/segment.hpp"

namespace tovalin::engine {

inline constexpr const char* kConcatManifestName = "concat.ffconcat";

// One "file '...'" line of the manifest, line feed included. Single quotes are
// written as '\'' and nothing else is escaped. A path holding a line feed or a
// carriage return is refused: the concat demuxer reads its list line by line
// and would take such a path apart.
Result<std::string> concat_manifest_line(const std::filesystem::path& canonical);

// The whole manifest for already canonical paths.
Result<std::string> concat_manifest_text(const std::vector<std::filesystem::path>& canonical);

// The arguments of the stream-copy join, mapping the selected streams.
std::vector<std::string> fast_merge_args(const std::filesystem::path& manifest, const std::filesystem::path& output,
                                         const StreamSelection& selection);

// The streams a merge keeps, chosen on the first input; subtitles and
// attachments only where every input has the same; the first cover among the
// inputs; the chapters when any input has some. Drops of every input reported once.
StreamSelection merge_selection(const std::vector<ProbeOutput>& probes, ProcessingMode mode,
                                std::string_view extension);

// Compatible video join: every input scaled and padded to W x H, set to R
// frames per second (with six decimals). `silent_fill` has one entry per
// input: absent when the input has audio, else its duration, filled with silence.
std::string video_merge_graph(std::uint32_t width, std::uint32_t height, double fps,
                              const std::vector<std::optional<double>>& silent_fill);

// Compatible audio join of n inputs, each made 48 kHz stereo.
std::string audio_merge_graph(std::size_t inputs);

// The whole compatible-mode argument list for inputs of one kind, written to `output`.
Result<std::vector<std::string>> compatible_merge_args(const std::vector<std::filesystem::path>& inputs,
                                                       const std::vector<ProbeOutput>& probes, MediaKind kind,
                                                       const std::filesystem::path& output);

// Writes the manifest into `staging`, joins by stream copy into `output` and
// removes the manifest again.
// `lengths`: per input, a "duration" line for the manifest where the
// container's own duration is not the content's length (a file that starts
// at 66 s and states 72 s would otherwise push the next input 66 s late).
Result<void> run_fast_merge(const Engine& engine, const std::vector<std::filesystem::path>& inputs,
                            const std::filesystem::path& staging, const std::filesystem::path& output,
                            const StreamSelection& selection,
                            const std::vector<std::optional<double>>& lengths = {});

// Joins the inputs in order into "merged.EXT" inside the new folder `output`.
Result<StagedOutputs> merge(const Engine& engine, const std::vector<std::filesystem::path>& inputs,
                            const std::filesystem::path& output, ProcessingMode mode,
                            bool chapter_per_input = false);

}  // namespace tovalin::engine
