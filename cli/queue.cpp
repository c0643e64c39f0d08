/*
 * Turns the per-input QueueItems of a split queue into JSON records, a plain-text summary and an
 * exit status, and names numbered output folders. Each function reads only an item's state string
 * and its plan, snapshot and error JSON. A missing or non-string field reads as empty.
 */
#include "cli/queue.hpp"

#include <fmt/format.h>

#include "cli/errors.hpp"
#include "cli/names.hpp"

namespace tovalin::cli {
namespace {

using Json = nlohmann::ordered_json;

std::string text_of(const Json& j, const char* key) {
  auto it = j.is_object() ? j.find(key) : j.end();
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::size_t output_count(const Json& snapshot) {
  auto it = snapshot.is_object() ? snapshot.find("outputs") : snapshot.end();
  return it != snapshot.end() && it->is_array() ? it->size() : 0;
}

}  // namespace

Json queue_record(const QueueItem& item) {
  Json j;
  j["input"] = item.input;
  j["state"] = item.state;
  const std::string output = text_of(item.plan, "output");
  // A plan without a string "output" gives null, not an empty string.
  j["output"] = output.empty() ? Json(nullptr) : Json(output);
  j["plan"] = item.plan.is_null() ? Json(nullptr) : item.plan;
  j["task"] = item.snapshot.is_null() ? Json(nullptr) : item.snapshot;
  j["error"] = item.error.is_null() ? Json(nullptr) : item.error;
  return j;
}

std::string queue_summary(const std::vector<QueueItem>& items) {
  std::size_t published = 0, refused = 0, failed = 0, other = 0;
  for (const auto& i : items) {
    if (i.state == "published") {
      ++published;
    } else if (i.state == "refused") {
      ++refused;
    } else if (i.state == "failed") {
      ++failed;
    } else {
      ++other;
    }
  }
  std::string text = fmt::format("Summary of {} files: {} published, {} refused, {} failed", items.size(), published,
                                 refused, failed);
  // Any state other than the three counted, such as planned or cancelled, counts as not done.
  if (other) text += fmt::format(", {} not done", other);
  text += "\n";
  for (const auto& i : items) {
    std::string what;
    if (i.state == "published") {
      const auto parts = output_count(i.snapshot);
      what = fmt::format("{} part{} in {}", parts, parts == 1 ? "" : "s", printable(text_of(i.plan, "output")));
    } else if (i.state == "planned") {
      what = printable(text_of(i.plan, "output"));
    } else if (!i.error.is_null()) {
      const ShownError shown = show_error(i.error);
      what = shown.code.empty() ? shown.message : shown.code + ": " + shown.message;
    }
    // The state is padded to 10 columns, and names go through printable so that control bytes in a
    // name are shown escaped.
    text += fmt::format("  {:<10} {}{}{}\n", i.state, printable(i.input), what.empty() ? "" : ": ", what);
  }
  return text;
}

int queue_status(const std::vector<QueueItem>& items) {
  int status = 0;
  for (const auto& i : items) {
    // Cancelled or skipped ends the scan with 130, even when other items failed. Otherwise any
    // refusal or failure gives 1, and an empty list gives 0.
    if (i.state == "cancelled" || i.state == "skipped") return 130;
    if (i.state == "refused" || i.state == "failed") status = 1;
  }
  return status;
}

std::string numbered_output(const std::string& proposed, unsigned number) {
  // For example, ("/m/trip_parts", 7) gives "/m/trip_parts_007"; numbers from 1000 up print all
  // their digits.
  return fmt::format("{}_{:03}", proposed, number);
}

}  // namespace tovalin::cli
