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

// Reads the packets of about two seconds around the latest point the
// content must reach (the end the probe states less the duration tolerance
// the validation allows: 1.5 %, at least one second) and fails with
// ErrorCode::InputTruncated when the content ends before it. A read that
// ffprobe itself cannot make proves nothing and passes. The verdict is kept
// per file version (path, length, modification time, stated end): checking
// an unchanged file again answers without reading it.
Result<void> check_not_truncated(const Engine& engine, const std::filesystem::path& input, const ProbeOutput& probe);

}  // namespace tovalin::engine
