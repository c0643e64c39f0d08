#pragma once
// The service's one shared state record. Copies share the same data; every
// part has its own lock, held only for short copy-in and copy-out steps.

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/engine_services.hpp"
#include "app/records.hpp"
#include "app/timeline.hpp"
#include "engine/probe/discovery.hpp"

namespace tovalin::app {

struct RunningTask {
  std::string task_id;
  std::shared_ptr<std::atomic<bool>> cancelled;
};

class AppState {
 public:
  AppState();
  explicit AppState(EngineServices services);

  void set_resource_dir(std::optional<std::filesystem::path> dir);
  std::optional<std::filesystem::path> resource_dir() const;

  // A freshly discovered engine for the stored resource folder.
  Result<engine::Engine> engine() const;

  // "plan-N" with the next value of the counter shared by plans and tasks.
  std::string next_id() const { return next_id_with_prefix("plan-"); }
  std::string next_id_with_prefix(std::string_view prefix) const;

  const EngineServices& services() const { return shared_->services; }

  // The timelines of the files the user looked at last.
  TimelineStore& timelines() const { return shared_->timelines; }

  // Plan store. It keeps the kMaxStoredPlans plans made last: plans the
  // interface made in the background and never started do not pile up.
  static constexpr size_t kMaxStoredPlans = 32;
  void store_plan(const SplitTimePlan& plan) const;
  std::optional<SplitTimePlan> take_plan(const std::string& plan_id) const;
  // A copy of a stored plan, leaving it in the store.
  std::optional<SplitTimePlan> find_plan(const std::string& plan_id) const;
  size_t plan_count() const;

  // The silence analysis stored under `key` (the file's version and the
  // detection settings), or the one being made under it (waited for), or
  // compute()'s, which is kept when it succeeds. An empty key keeps nothing.
  Result<engine::SilenceAnalysis> silence_analysis(
      const std::string& key, const std::function<Result<engine::SilenceAnalysis>()>& compute) const;
  // Forgets the analysis under `key` (its file changed while it was made).
  void forget_silence_analysis(const std::string& key) const;

  // Active task.
  std::optional<RunningTask> active_task() const;
  void set_active_task(std::optional<RunningTask> task) const;

  // Latest snapshot.
  std::optional<TaskSnapshot> latest_snapshot() const;
  void set_latest_snapshot(const TaskSnapshot& snapshot) const;

 private:
  struct Shared {
    explicit Shared(EngineServices s) : services(std::move(s)) {}
    const EngineServices services;
    mutable std::mutex plans_mu;
    std::map<std::string, SplitTimePlan> plans;
    std::deque<std::string> plan_order;  // identifiers, oldest first
    struct SilenceEntry {
      std::string key;
      std::shared_future<std::optional<engine::SilenceAnalysis>> analysis;
    };
    mutable std::mutex silence_mu;
    std::deque<SilenceEntry> silences;  // oldest first
    mutable std::mutex active_mu;
    std::optional<RunningTask> active;
    mutable std::mutex snapshot_mu;
    std::optional<TaskSnapshot> latest;
    std::atomic<uint64_t> counter{0};
    TimelineStore timelines;
    mutable std::mutex resource_mu;
    std::optional<std::filesystem::path> resource_dir;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace tovalin::app
