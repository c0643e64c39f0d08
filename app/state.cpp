#include "app/state.hpp"

namespace tovalin::app {

AppState::AppState() : AppState(EngineServices::real()) {}

AppState::AppState(EngineServices services) : shared_(std::make_shared<Shared>(std::move(services))) {}

void AppState::set_resource_dir(std::optional<std::filesystem::path> dir) {
  std::lock_guard lock(shared_->resource_mu);
  shared_->resource_dir = std::move(dir);
}

std::optional<std::filesystem::path> AppState::resource_dir() const {
  std::lock_guard lock(shared_->resource_mu);
  return shared_->resource_dir;
}

Result<engine::Engine> AppState::engine() const {
  auto dir = resource_dir();  // copied out; the lock is not held during discovery
  return shared_->services.discover(dir);
}

std::string AppState::next_id_with_prefix(std::string_view prefix) const {
  const uint64_t n = shared_->counter.fetch_add(1) + 1;
  return std::string(prefix) + std::to_string(n);
}

void AppState::store_plan(const SplitTimePlan& plan) const {
  std::lock_guard lock(shared_->plans_mu);
  shared_->plans.emplace(plan.plan_id, plan);
}

std::optional<SplitTimePlan> AppState::take_plan(const std::string& plan_id) const {
  std::lock_guard lock(shared_->plans_mu);
  auto it = shared_->plans.find(plan_id);
  if (it == shared_->plans.end()) return std::nullopt;
  SplitTimePlan plan = std::move(it->second);
  shared_->plans.erase(it);
  return plan;
}

std::optional<SplitTimePlan> AppState::find_plan(const std::string& plan_id) const {
  std::lock_guard lock(shared_->plans_mu);
  auto it = shared_->plans.find(plan_id);
  if (it == shared_->plans.end()) return std::nullopt;
  return it->second;
}

size_t AppState::plan_count() const {
  std::lock_guard lock(shared_->plans_mu);
  return shared_->plans.size();
}

std::optional<RunningTask> AppState::active_task() const {
  std::lock_guard lock(shared_->active_mu);
  return shared_->active;
}

void AppState::set_active_task(std::optional<RunningTask> task) const {
  std::lock_guard lock(shared_->active_mu);
  shared_->active = std::move(task);
}

std::optional<TaskSnapshot> AppState::latest_snapshot() const {
  std::lock_guard lock(shared_->snapshot_mu);
  return shared_->latest;
}

void AppState::set_latest_snapshot(const TaskSnapshot& snapshot) const {
  std::lock_guard lock(shared_->snapshot_mu);
  shared_->latest = snapshot;
}

}  // namespace tovalin::app
