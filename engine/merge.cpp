/*
 * Builds the FFmpeg inputs for joining files. For the fast path it writes an ffconcat manifest and
 * stream-copy arguments. Otherwise it writes filter graphs that bring every input to one size,
 * frame rate and 48 kHz stereo audio before a concat filter. Paths pass through a local lossy
 * UTF-8 decoder so the manifest is text, and through local_file_arg so FFmpeg never reads them as
 * URLs.
 */
#include "engine/merge.hpp"

#include <fmt/format.h>

namespace tovalin::engine {

namespace {

// The path's bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    // good counts the valid bytes of the sequence at i. It is 0 for a byte that cannot lead, and
    // such a byte then advances by one.
    size_t good = len == 0 ? 0 : 1;
    while (good > 0 && good < len && i + good < n) {
      const auto b = static_cast<unsigned char>(s[i + good]);
      const unsigned char min = good == 1 ? lo : 0x80;
      const unsigned char max = good == 1 ? hi : 0xBF;
      if (b < min || b > max) break;
      ++good;
    }
    if (len != 0 && good == len) {
      out.append(s, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += good == 0 ? 1 : good;
    }
  }
  return out;
}

// FFmpeg reads a relative name with a colon as a protocol URL; "./" keeps it
// a local file. Absolute paths are always local.
std::string local_file_arg(const std::filesystem::path& p) {
  if (p.is_absolute()) return p.string();
  return "./" + p.string();
}

std::string six(double v) { return fmt::format("{:.6f}", v); }

std::string audio_chain(std::size_t i) {
  return fmt::format(
      "[{0}:a:0]aresample=48000,aformat=sample_rates=48000:channel_layouts=stereo,asetpts=PTS-STARTPTS[a{0}];", i);
}

}  // namespace

Result<std::string> concat_manifest_line(const std::filesystem::path& canonical) {
  const std::string text = utf8_lossy(canonical.string());
  if (text.find_first_of("\n\r") != std::string::npos) {
    return Error("input path contains a line break, which a concat manifest cannot hold: " + text);
  }
  std::string line = "file '";
  for (char c : text) {
    // Inside single quotes a quote is written as '\'' (close, escaped quote, reopen), so it's
    // becomes file 'it'\''s'.
    if (c == '\'') {
      line += "'\\''";
    } else {
      line.push_back(c);
    }
  }
  line += "'\n";
  return line;
}

Result<std::string> concat_manifest_text(const std::vector<std::filesystem::path>& canonical) {
  std::string text = "ffconcat version 1.0\n";
  for (const auto& p : canonical) {
    auto line = concat_manifest_line(p);
    if (!line) return std::move(line).error();
    text += *line;
  }
  return text;
}

std::vector<std::string> fast_merge_args(const std::filesystem::path& manifest, const std::filesystem::path& output) {
  // -safe 0 lets the manifest name absolute paths. The trailing ? makes each map optional, so an
  // input without video or without audio still copies.
  return {"-hide_banner", "-loglevel", "error",  "-nostdin", "-y", "-f",   "concat", "-safe", "0",
          "-i",           local_file_arg(manifest), "-map", "0:v:0?", "-map", "0:a:0?", "-c",   "copy", local_file_arg(output)};
}

std::string video_merge_graph(std::uint32_t width, std::uint32_t height, double fps,
                              const std::vector<std::optional<double>>& silent_fill) {
  std::string graph;
  const std::string rate = six(fps);
  for (std::size_t i = 0; i < silent_fill.size(); ++i) {
    graph += fmt::format(
        "[{0}:v:0]scale={1}:{2}:force_original_aspect_ratio=decrease,pad={1}:{2}:(ow-iw)/2:(oh-ih)/2,setsar=1,"
        "fps={3},format=yuv420p,setpts=PTS-STARTPTS[v{0}];",
        i, width, height, rate);
    // A set value stands in for the input's audio with a silent stereo track of that many seconds,
    // so every concat segment has one video pad and one audio pad. Two inputs with fill {none,
    // 3.5} give [a0] from input 0's audio and [a1] from anullsrc trimmed to 3.500000.
    if (silent_fill[i]) {
      graph += fmt::format("anullsrc=r=48000:cl=stereo,atrim=duration={1},asetpts=PTS-STARTPTS[a{0}];", i,
                           six(*silent_fill[i]));
    } else {
      graph += audio_chain(i);
    }
  }
  // Concat takes its pads interleaved per segment, [v0][a0][v1][a1]..., in input order.
  for (std::size_t i = 0; i < silent_fill.size(); ++i) graph += fmt::format("[v{0}][a{0}]", i);
  graph += fmt::format("concat=n={}:v=1:a=1[vout][aout]", silent_fill.size());
  return graph;
}

std::string audio_merge_graph(std::size_t inputs) {
  std::string graph;
  for (std::size_t i = 0; i < inputs; ++i) graph += audio_chain(i);
  for (std::size_t i = 0; i < inputs; ++i) graph += fmt::format("[a{}]", i);
  graph += fmt::format("concat=n={}:v=0:a=1[aout]", inputs);
  return graph;
}

}  // namespace tovalin::engine
