/*
 * Builds and uses the index an exact split plans from. `parse_exact_index` turns ffprobe's packet
 * listing into packets in decoding order, marking as IDR those whose time matches one from
 * `parse_framecrc_times`. `plan_exact_parts` ranks the packets by presentation time and moves each
 * cut to the nearest frame. It then splits every part into an encoded head, a copied run starting
 * at the first joint, and an encoded tail. `reencoded_spans` and `reencoded_seconds` total up the
 * encoded pieces.
 */
#include "engine/operations/exact_plan.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

#include "engine/base/text.hpp"

namespace tovalin::engine {

namespace {

// Empty fields are kept: "a||b" gives three views, and empty text gives one empty view.
std::vector<std::string_view> split_on(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// Only spaces and carriage returns are stripped; tabs stay.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::optional<std::int64_t> integer(std::string_view s) {
  s = trimmed(s);
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Trailing characters ("12x") or an empty field give nullopt rather than a partial number.
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// "1/12800" as a fraction of a second per tick.
std::optional<double> tick_seconds(std::string_view s) {
  const auto slash = s.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto num = integer(s.substr(0, slash));
  auto den = integer(s.substr(slash + 1));
  if (!num || !den || *num <= 0 || *den <= 0) return std::nullopt;
  return static_cast<double>(*num) / static_cast<double>(*den);
}

Error unreadable(std::string detail) {
  return Error(ErrorCode::ExactUnsupported, "EXACT_UNSUPPORTED: the video's packet index is unreadable: " + detail);
}

}  // namespace

// The stable sort ranks packets with equal pts by decoding position, so every packet gets a
// distinct frame number.
std::vector<std::size_t> presentation_order(const ExactIndex& index) {
  std::vector<std::size_t> order(index.packets.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return index.packets[a].pts < index.packets[b].pts; });
  return order;
}

// A joint must be IDR, shown strictly after every earlier-decoded packet, and shown no later than
// any packet from itself on. Example: decoding pts 0,3,1,2 with IDR at 3 gives prefix_max 0 < 3,
// but suffix_min is 1 < 3, so it is not a joint.
std::vector<std::size_t> joint_positions(const ExactIndex& index) {
  const auto& p = index.packets;
  const std::size_t n = p.size();
  std::vector<double> suffix_min(n + 1, INFINITY);
  for (std::size_t k = n; k-- > 0;) suffix_min[k] = std::min(suffix_min[k + 1], p[k].pts);
  std::vector<std::size_t> joints;
  double prefix_max = -INFINITY;
  for (std::size_t k = 0; k < n; ++k) {
    if (p[k].idr && prefix_max < p[k].pts && suffix_min[k] >= p[k].pts) joints.push_back(k);
    prefix_max = std::max(prefix_max, p[k].pts);
  }
  return joints;
}

Result<std::vector<ExactPart>> plan_exact_parts(const ExactIndex& index, const std::vector<double>& cuts) {
  const std::size_t n = index.packets.size();
  if (n == 0) return unreadable("no video packets");
  const auto order = presentation_order(index);
  std::vector<std::size_t> rank(n);
  std::vector<double> frame_pts(n);
  for (std::size_t f = 0; f < n; ++f) {
    rank[order[f]] = f;
    frame_pts[f] = index.packets[order[f]].pts;
  }
  const auto& last = index.packets[order[n - 1]];
  // A negative last duration counts as zero, so the stream ends at the last frame's pts.
  const double stream_end = last.pts + std::max(last.duration, 0.0);
  // Frame n stands for the stream's end, which lets a part or piece ending at n take its duration
  // up to it.
  auto time_of = [&](std::size_t frame) { return frame < n ? frame_pts[frame] : stream_end; };

  // Each cut at the frame nearest to it.
  std::vector<std::size_t> bounds = {0};
  for (double c : cuts) {
    auto it = std::lower_bound(frame_pts.begin(), frame_pts.end(), c);
    std::size_t f = static_cast<std::size_t>(it - frame_pts.begin());
    // Ties go to the later frame. With frames at 0 and 0.04, a cut at 0.02 gives 0.02 - 0 not <
    // 0.04 - 0.02, so f stays 1.
    if (f > 0 && (f == n || c - frame_pts[f - 1] < frame_pts[f] - c)) --f;
    // A cut that lands on frame 0, repeats a frame, or comes after the next cut is refused.
    if (f <= bounds.back() || f >= n) {
      return Error(ErrorCode::InvalidOptions,
                   "exact cut at " + std::to_string(c) + " s leaves a part without a video frame");
    }
    bounds.push_back(f);
  }
  bounds.push_back(n);

  std::vector<bool> joint_frame(n + 1, false);
  for (auto k : joint_positions(index)) joint_frame[rank[k]] = true;

  auto piece = [&](PieceKind kind, std::size_t first, std::size_t end) {
    return ExactPiece{kind, first, end - first, time_of(first), time_of(end) - time_of(first)};
  };
  std::vector<ExactPart> parts;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    const std::size_t a = bounds[i], b = bounds[i + 1];
    ExactPart part{a, b - a, time_of(a), time_of(b) - time_of(a), {}};
    std::size_t j1 = a;
    while (j1 < b && !joint_frame[j1]) ++j1;
    if (j1 == b) {
      part.pieces.push_back(piece(PieceKind::Encode, a, b));
    } else {
      if (j1 > a) part.pieces.push_back(piece(PieceKind::Encode, a, j1));
      // Copy as far as the packets from the joint, in decoding order, hold
      // exactly the frames before some end: then nothing copied refers to a
      // frame left out.
      std::size_t copy_end = j1 + 1;
      std::size_t highest = j1;
      const std::size_t d = order[j1];
      // From the joint's decoding position, `taken` packets hold exactly frames j1..j1+taken-1
      // once their highest rank equals j1+taken-1. No later packet is ranked below j1, because the
      // joint's suffix condition holds. Example: ranks 10,13,11,12 from j1=10 set copy_end to 11,
      // then 14.
      for (std::size_t taken = 1; d + taken <= n && j1 + taken <= b; ++taken) {
        highest = std::max(highest, rank[d + taken - 1]);
        if (highest == j1 + taken - 1) copy_end = j1 + taken;
      }
      part.pieces.push_back(piece(PieceKind::Copy, j1, copy_end));
      // Whatever follows the copied run up to the part's end is encoded as the tail.
      if (copy_end < b) part.pieces.push_back(piece(PieceKind::Encode, copy_end, b));
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

std::vector<TimeSpan> reencoded_spans(const std::vector<ExactPart>& parts) {
  std::vector<TimeSpan> spans;
  for (const auto& part : parts) {
    for (const auto& p : part.pieces) {
      if (p.kind != PieceKind::Encode) continue;
      const double end = p.start + p.duration;
      // A part's tail and the next part's head share a boundary time, so they merge into one span.
      if (!spans.empty() && std::abs(spans.back().end - p.start) < 1e-9) {
        spans.back().end = end;
      } else {
        spans.push_back({p.start, end});
      }
    }
  }
  return spans;
}

double reencoded_seconds(const std::vector<ExactPart>& parts) {
  double total = 0;
  for (const auto& s : reencoded_spans(parts)) total += s.end - s.start;
  return total;
}

Result<ExactIndex> parse_exact_index(std::string_view packet_csv, const std::vector<double>& idr_seconds,
                                     double origin) {
  struct Raw {
    std::int64_t pts;
    std::int64_t duration;
  };
  std::vector<Raw> raw;
  std::optional<double> tick;
  int depth = 0;
  // Only lines whose first field is "packet" or "stream" are read; others are skipped.
  for (auto line : split_on(packet_csv, '\n')) {
    line = trimmed(line);
    if (line.empty()) continue;
    const auto fields = split_on(line, '|');
    if (fields.front() == "packet") {
      std::optional<std::int64_t> pts, duration;
      for (auto f : fields) {
        if (f.starts_with("pts=")) pts = integer(f.substr(4));
        if (f.starts_with("duration=")) duration = integer(f.substr(9));
      }
      // A packet without a number for pts fails the index; a missing duration counts as zero.
      if (!pts) return unreadable("a packet without a presentation time");
      raw.push_back({*pts, duration.value_or(0)});
    } else if (fields.front() == "stream") {
      for (auto f : fields) {
        if (f.starts_with("time_base=")) tick = tick_seconds(f.substr(10));
        // A has_b_frames value that cannot be read gives depth 0.
        if (f.starts_with("has_b_frames=")) depth = static_cast<int>(integer(f.substr(13)).value_or(0));
      }
    }
  }
  if (!tick) return unreadable("no time base");
  if (raw.empty()) return unreadable("no video packets");
  std::vector<double> idr = idr_seconds;
  std::sort(idr.begin(), idr.end());
  ExactIndex index;
  index.reorder_depth = depth;
  double shortest = INFINITY;
  for (const auto& r : raw) {
    if (r.duration > 0) shortest = std::min(shortest, static_cast<double>(r.duration) * *tick);
  }
  // A quarter of the shortest positive duration: at 25 fps (0.04 s) the tolerance is 0.01 s. With
  // no positive duration it falls back to 1e-4 s.
  const double tolerance = std::isfinite(shortest) ? shortest / 4 : 1e-4;
  for (const auto& r : raw) {
    const double at = static_cast<double>(r.pts) * *tick;
    // Matching takes the first IDR time not below at - tolerance and accepts it within tolerance.
    // Both times are in the file's own seconds, and origin is only subtracted afterwards.
    auto it = std::lower_bound(idr.begin(), idr.end(), at - tolerance);
    const bool is_idr = it != idr.end() && std::abs(*it - at) <= tolerance;
    index.packets.push_back({at - origin, static_cast<double>(r.duration) * *tick, is_idr});
  }
  return index;
}

Result<std::vector<double>> parse_framecrc_times(std::string_view text) {
  std::optional<double> tick;
  std::vector<double> times;
  for (auto line : split_on(text, '\n')) {
    line = trimmed(line);
    // The time base comes from the "#tb 0:" header. A data line read before it fails below.
    if (line.starts_with("#tb 0:")) {
      tick = tick_seconds(trimmed(line.substr(6)));
      continue;
    }
    if (line.empty() || line.front() == '#') continue;
    const auto fields = split_on(line, ',');
    // Lines with fewer than three fields are skipped; the third field is read as the presentation
    // time.
    if (fields.size() < 3) continue;
    auto pts = integer(fields[2]);
    if (!pts || !tick) return unreadable("an IDR packet without a presentation time");
    times.push_back(static_cast<double>(*pts) * *tick);
  }
  return times;
}

}  // namespace tovalin::engine
