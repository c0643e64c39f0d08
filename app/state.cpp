/*
 * Backs every AppState copy with one Shared record: each accessor locks only the part it touches,
 * copies a value in or out and releases the lock. Plans live in a map with a queue of their
 * identifiers in insertion order, so the oldest are dropped once kMaxStoredPlans is passed.
 * Silence analyses are held as shared futures, so a second caller with the same key waits for the
 * first computation instead of repeating it. The identifier counter is atomic and takes no lock.
 */
#include "app/state.hpp"

#include <algorithm>

#include "app/logging.hpp"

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
  // fetch_add returns the previous value, so the first identifier ends in 1, never 0. Plans and
  // tasks draw from this one counter, so either kind's numbers skip.
  const uint64_t n = shared_->counter.fetch_add(1) + 1;
  return std::string(prefix) + std::to_string(n);
}

void AppState::store_plan(const SplitTimePlan& plan) const {
  std::vector<std::string> dropped;
  {
    std::lock_guard lock(shared_->plans_mu);
    // A plan whose identifier is already stored keeps its first copy, and the order queue gets no
    // duplicate.
    if (!shared_->plans.emplace(plan.plan_id, plan).second) return;
    shared_->plan_order.push_back(plan.plan_id);
    // Evicted identifiers are only collected here and logged after the lock is released, keeping
    // the locked step short.
    while (shared_->plan_order.size() > kMaxStoredPlans) {
      dropped.push_back(shared_->plan_order.front());
      shared_->plans.erase(shared_->plan_order.front());
      shared_->plan_order.pop_front();
    }
  }
  for (const auto& id : dropped) log_info(kTaskTarget, "event=plan_dropped plan_id=" + id + " reason=store_full");
}

std::optional<SplitTimePlan> AppState::take_plan(const std::string& plan_id) const {
  std::lock_guard lock(shared_->plans_mu);
  auto it = shared_->plans.find(plan_id);
  if (it == shared_->plans.end()) return std::nullopt;
  SplitTimePlan plan = std::move(it->second);
  shared_->plans.erase(it);
  // The identifier also leaves the order queue; a stale entry there would still count toward the
  // limit and evict a live plan early.
  std::erase(shared_->plan_order, plan_id);
  return plan;
}

Result<engine::SilenceAnalysis> AppState::silence_analysis(
    const std::string& key, const std::function<Result<engine::SilenceAnalysis>()>& compute) const {
  // With an empty key the analysis is computed on every call and nothing is stored or shared.
  if (key.empty()) return compute();
  // Analyses kept: a few files' worth of settings the user tried.
  constexpr size_t kKept = 8;
  std::promise<std::optional<engine::SilenceAnalysis>> promise;
  {
    std::unique_lock lock(shared_->silence_mu);
    auto found = std::find_if(shared_->silences.begin(), shared_->silences.end(),
                              [&](const auto& e) { return e.key == key; });
    if (found != shared_->silences.end()) {
      // The shared future is copied before unlocking, so the wait holds no lock and the entry may
      // be evicted meanwhile without harm.
      auto analysis = found->analysis;
      lock.unlock();
      // An analysis in progress is quicker to wait for than to start again;
      // one that failed is made again here.
      if (auto known = analysis.get()) return *known;
      return compute();
    }
    // The entry goes in before computing, so concurrent callers with this key find it and wait.
    // Evicting an unfinished entry is harmless: this call still owns the promise.
    shared_->silences.push_back({key, promise.get_future().share()});
    while (shared_->silences.size() > kKept) shared_->silences.pop_front();
  }
  Result<engine::SilenceAnalysis> made = Error("silence analysis did not finish");
  try {
    made = compute();
  } catch (...) {
    // The promise is fulfilled before rethrowing, so waiters wake with nothing and compute for
    // themselves instead of blocking forever.
    promise.set_value(std::nullopt);
    forget_silence_analysis(key);
    throw;
  }
  promise.set_value(made.ok() ? std::optional<engine::SilenceAnalysis>(*made) : std::nullopt);
  // A failed result is not kept: the entry is erased so the next caller computes again, while
  // callers already waiting see nothing and compute themselves.
  if (!made.ok()) forget_silence_analysis(key);
  return made;
}

void AppState::forget_silence_analysis(const std::string& key) const {
  std::lock_guard lock(shared_->silence_mu);
  std::erase_if(shared_->silences, [&](const auto& e) { return e.key == key; });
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
