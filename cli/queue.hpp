#pragma once
// Several files split one after another with the same settings: what
// happened to each file, and the summary at the end.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovalin::cli {

struct QueueItem {
  std::string input;     // as the user gave it
  std::string proposed;  // the output folder asked for
  // "planned", then "published", "refused", "failed", "cancelled" or
  // "skipped" (not started because the queue was cancelled).
  std::string state = "planned";
  nlohmann::ordered_json plan;      // the plan, once planned
  nlohmann::ordered_json snapshot;  // the task's final snapshot, once run
  nlohmann::ordered_json error;     // the refusal or the failure
};

// The file's JSON record: {"input", "state", "output", "plan", "task", "error"},
// null where a value does not apply.
nlohmann::ordered_json queue_record(const QueueItem& item);

// The summary printed at the end: the counts, then one line per file with
// its state and either its folder and part count or the reason.
std::string queue_summary(const std::vector<QueueItem>& items);

// 0 when every file was published (or planned, for a dry run); 130 when the
// queue was cancelled; 1 when any file was refused or failed.
int queue_status(const std::vector<QueueItem>& items);

// "PATH_001", "PATH_002"...: another proposal for a file whose folder name
// an earlier file of the queue already took.
std::string numbered_output(const std::string& proposed, unsigned number);

}  // namespace tovalin::cli
