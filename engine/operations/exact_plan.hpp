#pragma once
// The layout of an exact split, worked out from the first video stream's
// packet index before anything is written: where each part starts (to the
// frame), which of its frames are copied as whole groups of pictures and
// which are re-encoded.
//
// A stream may be joined only where the source can be entered cleanly: an
// IDR picture (never a recovery point or a CRA, whose leading pictures refer
// to the group before) before which, in decoding order, every packet shows
// earlier and after which every packet shows at or after it. The frames of a
// part from its cut to the first such joint are re-encoded (the head); from
// there the part is copied as far as a prefix of the packets in decoding order
// holds exactly the part's frames, and the rest is re-encoded (the tail).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/error.hpp"

namespace tovalin::engine {

// One packet of the video stream, in decoding order. Times in seconds from
// the file's first timestamp.
struct ExactPacket {
  double pts = 0;
  double duration = 0;
  bool idr = false;  // holds an IDR picture (H.264 NAL type 5; HEVC IDR or BLA)
};

// The index an exact split works from.
struct ExactIndex {
  std::vector<ExactPacket> packets;  // decoding order
  // How many pictures the decoder holds back before showing one (the
  // stream's reordering depth).
  int reorder_depth = 0;
};

enum class PieceKind { Encode, Copy };

struct ExactPiece {
  PieceKind kind = PieceKind::Encode;
  std::size_t first_frame = 0;  // presentation order
  std::size_t frames = 0;
  double start = 0;     // presentation time of the first frame
  double duration = 0;  // up to the next piece's first frame (or the stream's end)
};

struct ExactPart {
  std::size_t first_frame = 0;
  std::size_t frames = 0;
  double start = 0;
  double duration = 0;
  std::vector<ExactPiece> pieces;
};

// Frame index of presentation order: the packets' decoding positions sorted
// by presentation time.
std::vector<std::size_t> presentation_order(const ExactIndex& index);

// Decoding positions of the packets a stream may be joined at (see above).
std::vector<std::size_t> joint_positions(const ExactIndex& index);

// The parts for the requested cut times (seconds from the file's first
// timestamp, ascending): each cut moves to the frame nearest to it. Fails
// when two cuts meet the same frame or a cut lies outside the stream.
Result<std::vector<ExactPart>> plan_exact_parts(const ExactIndex& index, const std::vector<double>& cuts);

// The re-encoded spans, [start, end) in seconds, adjacent spans merged.
struct TimeSpan {
  double start = 0;
  double end = 0;
};
std::vector<TimeSpan> reencoded_spans(const std::vector<ExactPart>& parts);
double reencoded_seconds(const std::vector<ExactPart>& parts);

// Reads the packet listing of ffprobe ("-show_entries
// stream=time_base,has_b_frames:packet=pts,duration -of csv") of the video
// stream; `idr_seconds` are the presentation times (seconds, as the file
// states them) of its IDR packets and `origin` the file's first timestamp.
Result<ExactIndex> parse_exact_index(std::string_view packet_csv, const std::vector<double>& idr_seconds,
                                     double origin);

// The presentation times, in seconds, of FFmpeg's per-packet listing
// ("framecrc") of one stream, which states its own time base.
Result<std::vector<double>> parse_framecrc_times(std::string_view text);

}  // namespace tovalin::engine
