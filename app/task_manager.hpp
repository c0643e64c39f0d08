#pragma once
// The task manager: at most one running task, its progress and the latest
// task snapshot, published on "task://updated".

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_error.hpp"
#include "app/pool.hpp"
#include "app/records.hpp"
#include "app/state.hpp"

namespace tovalin::app {

inline constexpr std::string_view kTaskUpdatedEvent = "task://updated";

// Delivers an event to every listener; may throw to report a failed emission.
using EmitFn = std::function<void(const std::string& event, const nlohmann::ordered_json& payload)>;

// Stores the snapshot as the latest one, then emits it.
void publish(const AppState& state, const EmitFn& emit, const TaskSnapshot& snapshot);

// Consumes a plan and starts its task on the pool; the task identifier.
AppResult<std::string> start_task(const AppState& state, const EmitFn& emit, BlockingPool& pool,
                                  const std::string& plan_id);

// Requests cancellation of the active task if it has this identifier.
bool cancel_task(const AppState& state, const std::string& task_id);

std::optional<TaskSnapshot> get_task(const AppState& state);

// The regular files directly inside a folder, sorted by path, with sizes.
Result<std::vector<OutputFile>> collect_outputs(const std::filesystem::path& dir);

}  // namespace tovalin::app
