#include "engine/operations/chapters.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <system_error>

#include "engine/base/kinds.hpp"
#include "engine/base/text.hpp"
#include "engine/base/unicode.hpp"
#include "engine/operations/silence.hpp"
#include "engine/output/validator.hpp"

namespace tovalin::engine {
namespace fs = std::filesystem;

namespace {

// One code point of valid UTF-8 at `i`: its value and its length in bytes.
std::pair<char32_t, std::size_t> next_code_point(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  const std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  char32_t c = b & (0x7F >> n);
  for (std::size_t k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {c, n};
}

// Characters that never belong in a file name: control characters, the
// invisible format characters that reorder or hide text (a right-to-left
// override can disguise a name's extension), and the line and paragraph
// separators.
bool invisible_or_control(char32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF;
}

// Path separators, and what other systems refuse in a name (a part copied to
// a memory card or shared with another computer keeps its name).
bool refused_in_names(char32_t c) {
  return c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
}

bool reserved_device_name(std::string_view name) {
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  std::transform(stem.begin(), stem.end(), stem.begin(), [](char ch) { return static_cast<char>(std::toupper(static_cast<unsigned char>(ch))); });
  static constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
  if (std::find(plain.begin(), plain.end(), stem) != plain.end()) return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

std::string safe_title(std::string_view title, std::size_t max_bytes) {
  const std::string text = utf8_lossy(title);
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    auto [c, n] = next_code_point(text, i);
    if (invisible_or_control(c) || c == ' ' || c == 0xA0 || c == 0x3000) {
      // Every space, tab or line break becomes one plain space.
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else if (refused_in_names(c)) {
      out.push_back('_');
    } else {
      out.append(text, i, n);
    }
    i += n;
  }
  // No leading dot (a hidden file) and no dot or space at either end.
  auto edge = [](char ch) { return ch == ' ' || ch == '.'; };
  while (!out.empty() && edge(out.front())) out.erase(out.begin());
  while (!out.empty() && edge(out.back())) out.pop_back();
  if (out.size() > max_bytes) {
    std::size_t cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;  // a character's first byte
    out.resize(cut);
    while (!out.empty() && edge(out.back())) out.pop_back();
  }
  if (reserved_device_name(out)) out.insert(out.begin(), '_');
  return out;
}

std::vector<std::string> chapter_part_names(const std::vector<std::string>& titles) {
  const std::size_t width = std::max<std::size_t>(2, std::to_string(titles.size()).size());
  std::vector<std::string> names;
  names.reserve(titles.size());
  for (std::size_t i = 0; i < titles.size(); ++i) {
    std::string title = safe_title(titles[i]);
    if (title.empty()) title = fmt::format("Chapter {}", i + 1);
    names.push_back(fmt::format("{:0{}} {}", i + 1, width, title));
  }
  return names;
}

ChapterCuts chapter_cuts(const std::vector<ChapterInfo>& chapters, double duration, std::size_t per_part,
                         const CutGrid* grid) {
  ChapterCuts result;
  if (chapters.empty() || per_part == 0) return result;
  std::vector<ChapterInfo> sorted = chapters;
  std::stable_sort(sorted.begin(), sorted.end(), [](const ChapterInfo& a, const ChapterInfo& b) { return a.start < b.start; });
  result.titles.push_back(sorted.front().title.value_or(""));
  double previous = 0;
  for (std::size_t k = per_part; k < sorted.size(); k += per_part) {
    std::optional<PausedCut> cut;
    if (grid) {
      cut = keyframe_cut(*grid, sorted[k].start);
    } else {
      cut = PausedCut{sorted[k].start, sorted[k].start, false};
    }
    // Too close to the part before or to the end: the group joins the part before.
    if (!cut || cut->time - previous < kMinimumSilencePart || duration - cut->time < kMinimumSilencePart) continue;
    result.cuts.push_back(*cut);
    result.titles.push_back(sorted[k].title.value_or(""));
    previous = cut->time;
  }
  if (result.cuts.empty()) result.titles.clear();
  return result;
}

std::vector<ChapterInfo> merged_chapters(const std::vector<fs::path>& inputs, const std::vector<ProbeOutput>& probes,
                                         bool keep_own, bool per_input) {
  std::vector<ChapterInfo> chapters;
  double offset = 0;
  for (std::size_t i = 0; i < inputs.size() && i < probes.size(); ++i) {
    const auto& p = probes[i];
    auto d = p.duration();
    const double length = d ? *d : 0.0;
    if (keep_own && !p.chapters.empty()) {
      for (const auto& c : p.chapters) {
        // A chapter cut in two by a split is whole again after the join.
        if (!chapters.empty() && chapters.back().title == c.title &&
            std::abs(chapters.back().end - (c.start + offset)) < 0.05) {
          chapters.back().end = c.end + offset;
        } else {
          chapters.push_back({c.start + offset, c.end + offset, c.title});
        }
      }
    } else if (per_input) {
      // A title is one line: a line break or other control character in
      // the file name reads as a space.
      std::string title = utf8_lossy(inputs[i].stem().string());
      for (char& ch : title) {
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = ' ';
      }
      chapters.push_back({offset, offset + length, std::move(title)});
    }
    offset += length;
  }
  return chapters;
}

Result<StagedOutputs> split_at_chapters(const Engine& engine, const fs::path& input, const fs::path& output,
                                        const std::vector<double>& requests, const std::vector<std::string>& titles,
                                        ProcessingMode mode) {
  if (titles.size() != requests.size() + 1) return Error("chapter split needs one title per part");
  const auto names = chapter_part_names(titles);
  ListedSplit listed;
  listed.task = "split-chapters";
  // The cuts are the key frames a stream copy cuts at.
  listed.fast_video = true;
  listed.rename = [&names](const fs::path& staging, std::size_t) -> Result<void> {
    auto files = collect_media_files(staging);
    if (!files) return std::move(files).error();
    if (files->size() != names.size()) {
      return Error(fmt::format("split output-count mismatch: expected={} actual={}", names.size(), files->size()));
    }
    for (std::size_t i = 0; i < files->size(); ++i) {
      const fs::path& from = (*files)[i];
      const fs::path to = staging / (names[i] + from.extension().string());
      std::error_code ec;
      fs::rename(from, to, ec);
      if (ec) return Error::from_error_code(ec).with_code(ErrorCode::OutputFailed).context("cannot name output: " + display(to));
    }
    return ok();
  };
  return split_at_listed_points(engine, input, output, requests, mode, listed);
}

}  // namespace tovalin::engine
