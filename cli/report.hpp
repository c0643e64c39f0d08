#pragma once
// Tables the command line prints beside a task: why a fast merge cannot
// work, and what a completed task's validation checked.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovalin::cli {

// Rows of cells in aligned columns (by code points), each line indented by
// `indent` spaces; the first row is the heading.
std::string render_table(const std::vector<std::vector<std::string>>& rows, int indent = 2);

// The differences of a MERGE_INCOMPATIBLE record's details
// ({"input", "name", "differences"}): one row per parameter with its stream
// and both values. `first` is the first input's name.
std::string difference_table(const nlohmann::ordered_json& details, const std::string& first);

// A completed task's "validation" record: the attempts, the checks of the
// whole task, then each output with its duration, size and checks.
std::string validation_table(const nlohmann::ordered_json& validation);

// A completed task's "dropped" list ({"index", "kind", "reason"} each): one
// line per stream the outputs do not carry; empty when nothing was left out.
std::string dropped_lines(const nlohmann::ordered_json& dropped);

}  // namespace tovalin::cli
