#pragma once
// The two small vocabularies every engine layer and the application share:
// what kind of media a file is, and how an operation treats its streams.

#include <string_view>

namespace tovalin::engine {

// Decided by ProbeOutput::media_kind: a file with a real video stream (cover
// art does not count) is video, one with only audio is audio.
enum class MediaKind { Video, Audio };

// "video" or "audio".
std::string_view to_string(MediaKind kind);

// fast: stream copy, cuts only at existing keyframes; compatible: re-encode;
// exact: cuts at the requested frame, copying the whole groups of pictures
// inside each part and re-encoding only the frames next to a cut.
enum class ProcessingMode { Fast = 0, Compatible = 1, Exact = 2 };

// A last part shorter than this is no part a user wants (and some players and
// probes cannot even read a few milliseconds of MP3): a split folds such a
// tail into the part before it. Half a second is also the shortest part a
// silence split makes.
inline constexpr double kShortestTail = 0.5;

}  // namespace tovalin::engine
