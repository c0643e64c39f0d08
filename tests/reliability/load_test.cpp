// Load through the command table: 200 probes at once, 1000 plans, and storms
// of cancel and start during a running task. Nothing deadlocks, every command
// answers, no descriptor or child process is left, and the main thread stays
// free. The longest main-thread stall is printed, never asserted.
#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <atomic>
#include <chrono>
#include <deque>
#include <set>
#include <thread>

#include "reliability.hpp"

namespace tovalin::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A host that measures its main thread: how long a posted function waits
// before it runs, and how long anything run on the main thread takes
// (dispatch() itself included).
class TimedHost {
 public:
  app::Host host() {
    // The posting function queues `f` with its post time and wakes the pump. The event function
    // only counts events under the same mutex. Both capture `this`, so the TimedHost must outlive
    // the table using them.
    return app::Host{[this](std::function<void()> f) {
                       std::lock_guard lock(mu_);
                       queue_.emplace_back(Clock::now(), std::move(f));
                       cv_.notify_all();
                     },
                     [this](const std::string& event, const app::Json&) {
                       std::lock_guard lock(mu_);
                       ++events_;
                       last_event_ = event;
                     }};
  }
  // Runs `f` on the main thread (the test thread), timing it.
  template <class F>
  void on_main(F&& f) {
    // Measures only the time `f` itself takes on the calling thread, keeping the longest.
    const auto start = Clock::now();
    f();
    longest_run_ = std::max(longest_run_, Clock::now() - start);
  }
  // Runs queued items one at a time on the calling thread until `done()` holds. It returns false
  // if the deadline passes first, checked before each item.
  bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = 180s) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() > deadline) return false;
      std::pair<Clock::time_point, std::function<void()>> item;
      {
        std::unique_lock lock(mu_);
        // Waits at most 10 ms for an item, so `done` and the deadline are re-checked even when
        // nothing is queued.
        if (!cv_.wait_for(lock, 10ms, [&] { return !queue_.empty(); })) continue;
        item = std::move(queue_.front());
        queue_.pop_front();
      }
      // The wait of an item runs from its posting to the moment it starts.
      longest_wait_ = std::max(longest_wait_, Clock::now() - item.first);
      // Runs outside the lock, so an item that posts further work does not deadlock.
      on_main(item.second);
    }
    return true;
  }
  double longest_wait_ms() const { return std::chrono::duration<double, std::milli>(longest_wait_).count(); }
  double longest_run_ms() const { return std::chrono::duration<double, std::milli>(longest_run_).count(); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<Clock::time_point, std::function<void()>>> queue_;
  size_t events_ = 0;
  std::string last_event_;
  Clock::duration longest_wait_{};
  Clock::duration longest_run_{};
};

size_t open_descriptors() {
  size_t n = 0;
  // Counts entries of /proc/self/fd. The descriptor the iterator holds open is counted too, alike
  // in both calls.
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

// Children of this process (FFmpeg or ffprobe runs still alive).
size_t live_children() {
  size_t n = 0;
  const std::string self = std::to_string(::getpid());
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    // Only all-digit entries of /proc are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // The command name in parentheses may itself hold spaces or ")". The last ")" marks its end.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // Skipping ") " leaves the state letter then the parent id, e.g. "S 1234 ...".
    std::istringstream rest(stat.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    // Zombies (state Z) have exited and are not counted.
    if (ppid == self && state != "Z") ++n;
  }
  return n;
}

class Load : public ::testing::Test {
 protected:
  TempDir tmp;
};

TEST_F(Load, ProbesPlansAndStormsAnswerWithoutDeadlockOrLeak) {
  const fs::path clip = tmp / "clip.mp4";
  const fs::path long_clip = tmp / "long.mp4";
  // A key frame every second: fast plans of 1 s parts can be met.
  make_media(clip, {"testsrc2=size=160x120:rate=25:duration=3", "sine=d=3"},
             {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-c:a", "aac"});
  // 40 s with the default key-frame spacing, run in compatible mode during the storm.
  make_media(long_clip, {"testsrc2=size=320x240:rate=25:duration=40", "sine=d=40"},
             {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"});
  // Counted before the table exists, so anything it opens and fails to close shows as an increase.
  const size_t fds_before = open_descriptors();
  TimedHost timed;
  {
    // The table lives inside this block, so it is destroyed before the child, staging and
    // descriptor checks after it.
    app::CommandTable table(timed.host(), {tmp / "config", {}, nullptr, 64});
    table.set_up(resource_dir());
    // Atomics and a mutex let `count` run from whichever thread delivers an answer.
    std::atomic<size_t> answered = 0, failed = 0;
    std::set<std::string> codes;
    std::mutex codes_mu;
    auto count = [&](app::CommandOutcome o) {
      if (!o.ok) {
        ++failed;
        std::lock_guard lock(codes_mu);
        // Records the error's code, or the whole answer when it is not an object.
        codes.insert(o.value.is_object() ? o.value.value("code", "?") : o.value.dump());
      }
      ++answered;
    };

    // 200 probes at once.
    auto t0 = Clock::now();
    // All 200 dispatches run in one timed item, so their total cost shows as a single main-thread
    // stall.
    timed.on_main([&] {
      for (int i = 0; i < 200; ++i) table.dispatch("probe_media", {{"path", clip.string()}}, count);
    });
    // Pumps posted items until 200 answers are counted or 180 s pass.
    ASSERT_TRUE(timed.pump_until([&] { return answered == 200; })) << "probes did not all answer";
    EXPECT_EQ(failed, 0u);
    std::cout << "[load] 200 probes in " << std::chrono::duration<double>(Clock::now() - t0).count() << " s"
              << std::endl;

    // 1000 plans.
    answered = 0;
    std::set<std::string> plan_ids;
    t0 = Clock::now();
    timed.on_main([&] {
      for (int i = 0; i < 1000; ++i) {
        table.dispatch("plan_split_time",
                       {{"request", {{"input", clip.string()}, {"output", (tmp / "parts").string()}, {"seconds", 1}}}},
                       [&](app::CommandOutcome o) {
                         if (o.ok) plan_ids.insert(o.value["planId"].get<std::string>());
                         count(std::move(o));
                       });
      }
    });
    ASSERT_TRUE(timed.pump_until([&] { return answered == 1000; })) << "plans did not all answer";
    // 1000 distinct ids means every plan succeeded with an id of its own.
    EXPECT_EQ(plan_ids.size(), 1000u) << "plan ids are not unique";
    std::cout << "[load] 1000 plans in " << std::chrono::duration<double>(Clock::now() - t0).count() << " s"
              << std::endl;

    // Storms: start, cancel, start again, many times, while tasks run.
    failed = 0;
    size_t started = 0, cancelled = 0;
    t0 = Clock::now();
    // Rounds repeat for 4 s: plan, start, then three get/cancel pairs on the started task.
    while (Clock::now() - t0 < 4s) {
      std::optional<app::CommandOutcome> plan;
      timed.on_main([&] {
        table.dispatch("plan_split_time",
                       {{"request",
                         {{"input", long_clip.string()},
                          {"output", (tmp / "storm").string()},
                          {"seconds", 10},
                          {"mode", "compatible"}}}},
                       [&](app::CommandOutcome o) { plan = std::move(o); });
      });
      ASSERT_TRUE(timed.pump_until([&] { return plan.has_value(); }));
      // A failed plan ends the test, since the start below needs its id.
      ASSERT_TRUE(plan->ok) << plan->value.dump();
      std::optional<app::CommandOutcome> start;
      timed.on_main([&] { table.dispatch("start_task", {{"planId", plan->value["planId"]}}, [&](auto o) { start = o; }); });
      // Checked without pumping: start_task must answer inside dispatch itself.
      ASSERT_TRUE(start.has_value()) << "start_task must answer at once";
      if (start->ok) {
        ++started;
        const std::string task = start->value.get<std::string>();
        for (int i = 0; i < 3; ++i) {
          timed.on_main([&] {
            // An empty request; the answer is ignored.
            table.dispatch("get_task", app::Json::object(), [](auto) {});
            table.dispatch("cancel_task", {{"taskId", task}}, [&](app::CommandOutcome o) {
              // Only cancels that answer true are counted as accepted.
              if (o.ok && o.value == true) ++cancelled;
            });
          });
        }
      } else {
        std::lock_guard lock(codes_mu);
        // Refusals of start are collected by code and printed, not treated as failures.
        codes.insert(start->value.is_object() ? start->value.value("code", "?") : start->value.dump());
      }
      timed.pump_until([] { return false; }, 0s);  // drain what is queued
    }
    // Waits for the table to finish its work, then runs anything still posted, before checking
    // that no task is active.
    table.wait_idle();
    timed.pump_until([] { return false; }, 0s);
    EXPECT_FALSE(table.task_active());
    std::string seen;
    for (const auto& c : codes) seen += " " + c;
    std::cout << "[load] storm: " << started << " tasks started, " << cancelled << " cancels accepted; refusals:" << seen
              << std::endl;
    // At least one start must succeed in the storm.
    EXPECT_GT(started, 0u);
  }
  // Checked after the table is destroyed: no FFmpeg or ffprobe child may still run.
  EXPECT_EQ(live_children(), 0u) << "a child process outlived its task";
  // Storm and plan outputs sit in this folder, so their staging folders would appear here as
  // direct entries.
  for (const auto& e : fs::directory_iterator(tmp.path())) {
    EXPECT_FALSE(e.path().filename().native().starts_with(".tovalin-")) << "staging left: " << e.path();
  }
  // Fewer descriptors than before is allowed; only an increase fails.
  EXPECT_LE(open_descriptors(), fds_before) << "descriptors leaked";
  // The stall figures are printed for reading, never asserted.
  std::cout << "[load] longest main-thread stall: " << timed.longest_run_ms()
            << " ms running one item; longest wait of a posted reply: " << timed.longest_wait_ms() << " ms"
            << std::endl;
}

}  // namespace
}  // namespace tovalin::test
