/*
 * Turns the JSON records of a plan or task into text for the terminal: aligned tables and plain
 * lines. Small readers treat a missing or null key as an empty cell, so a partial record still
 * prints. Each check becomes a five-cell row of check, expected, actual, limit and result, with
 * its value shown in the unit its check name implies. validation_table and difference_table gather
 * such rows under a heading row and hand them to render_table, which sizes every column by its
 * widest cell.
 */
#include "cli/report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "cli/names.hpp"
#include "cli/units.hpp"

namespace tovalin::cli {
namespace {

using Json = nlohmann::ordered_json;

// Counts every byte except UTF-8 continuation bytes (10xxxxxx), so "é" (two bytes) counts as one
// column.
std::size_t width(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;  // code points
  return n;
}

// Missing or null gives an empty cell; a non-string is shown as JSON text, so 3 becomes "3".
std::string text(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::string();
  if (it->is_string()) return printable(it->get<std::string>());
  return it->dump();
}

bool has(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && !it->is_null();
}

// Trailing zeros and a bare point are trimmed: number(2.5, 3) gives "2.5" and number(4, 3) gives
// "4". With 0 decimals there is no point, so "120" keeps its zero.
std::string number(double v, int decimals) {
  std::string s = fmt::format("{:.{}f}", v, decimals);
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

// A measured value in the unit of its check.
std::string value(const std::string& check, const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::string();
  if (it->is_string()) {
    std::string s = printable(it->get<std::string>());
    // A range string such as "1..=3" is shown as "1-3"; only the first "..=" is replaced.
    const auto range = s.find("..=");
    if (range != std::string::npos) s.replace(range, 3, "-");
    return s;
  }
  if (!it->is_number()) return it->dump();
  const double v = it->get<double>();
  // The byte count is clamped to 0 before the cast to an unsigned type, and the exact byte count
  // follows in brackets.
  if (check == "size_limit") return fmt::format("{} ({} B)", format_size(static_cast<std::uint64_t>(std::max(0.0, v))), number(v, 0));
  if (check == "output_count" || check == "frame_total" || check == "frames") return number(v, 0);
  // Every other check is taken as seconds: 1.25 gives "1.25 s".
  return number(v, 3) + " s";
}

std::vector<std::string> check_row(const Json& c) {
  const std::string check = text(c, "check");
  std::string expected = value(check, c, "expected");
  if (has(c, "tolerance")) expected += " ± " + value(check, c, "tolerance");
  std::string actual = value(check, c, "actual");
  // Decode checks have no expected value of their own: the cell reads "SECONDS from START" and
  // actual is always "decoded".
  if (check == "decode_start" || check == "decode_end") {
    expected = value(check, c, "seconds") + " from " + value(check, c, "start");
    actual = "decoded";
  }
  const auto passed = c.find("passed");
  // A missing or non-boolean "passed" is shown as FAILED.
  const bool ok = passed != c.end() && passed->is_boolean() && passed->get<bool>();
  return {check, expected, actual, value(check, c, "limit"), ok ? "passed" : "FAILED"};
}

}  // namespace

// Rows may differ in length; each column is as wide as its widest cell in any row, heading
// included.
std::string render_table(const std::vector<std::vector<std::string>>& rows, int indent) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], width(row[i]));
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line(static_cast<std::size_t>(indent), ' ');
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // Cells are padded to their column plus two spaces; the last cell gets no padding, and
      // trailing spaces are then trimmed.
      if (i + 1 < row.size()) line += std::string(widths[i] - width(row[i]) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

std::string difference_table(const Json& details, const std::string& first) {
  std::vector<std::vector<std::string>> rows = {{"PARAMETER", "STREAM", "THIS FILE", "FIRST FILE"}};
  auto list = details.find("differences");
  if (list != details.end() && list->is_array()) {
    for (const auto& d : *list) {
      std::string stream = text(d, "stream");
      if (has(d, "track")) stream += " " + text(d, "track");
      // A difference with neither stream nor track shows "-".
      rows.push_back({text(d, "parameter"), stream.empty() ? "-" : stream, text(d, "value"), text(d, "first")});
    }
  }
  return fmt::format("Input {} ({}) differs from input 1 ({}):\n", text(details, "input"), text(details, "name"),
                     printable(first)) +
         render_table(rows);
}

std::string validation_table(const Json& validation) {
  std::string out = "What was checked:\n";
  if (has(validation, "attempts")) out += fmt::format("  Attempts: {}\n", text(validation, "attempts"));
  std::vector<std::vector<std::string>> rows = {{"FILE", "CHECK", "EXPECTED", "ACTUAL", "LIMIT", "RESULT"}};
  auto add = [&rows](const std::string& file, const Json& checks) {
    if (!checks.is_array()) return;
    bool first = true;
    for (const auto& c : checks) {
      auto row = check_row(c);
      // The file cell is filled only on its first check, so each file's checks read as one block.
      row.insert(row.begin(), first ? file : std::string());
      rows.push_back(std::move(row));
      first = false;
    }
  };
  if (validation.contains("checks")) add("(all files)", validation["checks"]);
  if (validation.contains("outputs") && validation["outputs"].is_array()) {
    for (const auto& o : validation["outputs"]) {
      // A missing or non-numeric duration or size is shown as 0.
      const double duration = o.contains("duration") && o["duration"].is_number() ? o["duration"].get<double>() : 0;
      const auto size = o.contains("size") && o["size"].is_number() ? o["size"].get<double>() : 0;
      const std::string file = fmt::format("{} ({}, {})", text(o, "name"), number(duration, 3) + " s",
                                           format_size(static_cast<std::uint64_t>(std::max(0.0, size))));
      if (o.contains("checks") && o["checks"].is_array() && !o["checks"].empty()) {
        add(file, o["checks"]);
      } else {
        // An output without checks still gets its own row.
        rows.push_back({file, "", "", "", "", ""});
      }
    }
  }
  return out + render_table(rows);
}

std::string dropped_lines(const nlohmann::ordered_json& dropped) {
  if (!dropped.is_array()) return {};
  std::string lines;
  for (const auto& d : dropped) {
    // Entries that are not objects are skipped.
    if (!d.is_object()) continue;
    const auto text = [&d](const char* key) {
      return d.contains(key) && d[key].is_string() ? d[key].get<std::string>() : std::string();
    };
    // {"kind": "data", "index": 3, "reason": "R"} gives "Left out: data stream 3 (R)"; without a
    // kind the line starts with "stream".
    std::string what = text("kind").empty() ? "stream" : text("kind");
    if (d.contains("index") && d["index"].is_number_integer()) {
      what += " stream " + std::to_string(d["index"].get<std::int64_t>());
    }
    lines += "Left out: " + what;
    if (!text("reason").empty()) lines += " (" + text("reason") + ")";
    lines += "\n";
  }
  return lines;
}

}  // namespace tovalin::cli
