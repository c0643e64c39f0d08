#pragma once
// Detects an input whose content ends long before the length its header
// states (an interrupted download whose header was written first: an MP4
// with its index at the front, an MP3 with a length header, a Matroska file
// that states its duration). Splitting such a file would run to the end and
// only then fail every duration check, so it is refused before any work.

#include <filesystem>
#include <optional>
#include <string_view>

#include "engine/base/error.hpp"
#include "engine/probe/discovery.hpp"
#include "engine/probe/model.hpp"

namespace tovalin::engine {

// Where the packets of a bounded read end, in seconds of the file's own
// timeline: the greatest packet time plus its duration over the "pts,duration"
// lines of ffprobe's csv packet listing; none when no line holds a time.
std::optional<double> packets_end(std::string_view csv);

// Reads the packets of the stretch just before the end the probe states
// (at most the last tenth of the input, and at most ten seconds, but never
// less than twice the duration tolerance) and fails with
// ErrorCode::InputTruncated when the content ends earlier than that end by
// more than the duration tolerance the validation allows (1.5 %, at least
// one second). A read that ffprobe itself cannot make proves nothing and
// passes.
Result<void> check_not_truncated(const Engine& engine, const std::filesystem::path& input, const ProbeOutput& probe);

}  // namespace tovalin::engine
