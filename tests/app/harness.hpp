#pragma once
// Test helpers for the application service: a host with a main-thread queue,
// collected events and captured log lines.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "app/commands.hpp"
#include "app/engine_services.hpp"
#include "app/logging.hpp"

namespace tovalin::test {

using app::Json;

// Collects every log line as "LEVEL TARGET MESSAGE".
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) { app::add_log_sink(sink_); }
  ~LogCapture() { app::remove_log_sink(sink_); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(sink_->lines_mu);
    return sink_->lines;
  }
  bool contains(const std::string& line) const {
    for (const auto& l : lines()) {
      if (l == line) return true;
    }
    return false;
  }
  bool contains_part(const std::string& part) const {
    for (const auto& l : lines()) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
  void clear() {
    std::lock_guard lock(sink_->lines_mu);
    sink_->lines.clear();
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    mutable std::mutex lines_mu;
    std::vector<std::string> lines;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      static const char* const kNames[] = {"trace", "debug", "info", "warn", "error", "critical", "off"};
      std::string line = std::string(kNames[msg.level]) + " " +
                         std::string(msg.logger_name.data(), msg.logger_name.size()) + " " +
                         std::string(msg.payload.data(), msg.payload.size());
      std::lock_guard lock(lines_mu);
      lines.push_back(std::move(line));
    }
    void flush_() override {}
  };
  std::shared_ptr<Sink> sink_;
};

// A host whose main thread is the test thread: posted functions queue up and
// run while the test waits for an answer.
class TestHost {
 public:
  app::Host host() {
    return app::Host{
        [this](std::function<void()> f) {
          std::lock_guard lock(mu_);
          queue_.push_back(std::move(f));
          cv_.notify_all();
        },
        [this](const std::string& event, const Json& payload) {
          std::lock_guard lock(mu_);
          events_.emplace_back(event, payload);
          cv_.notify_all();
        }};
  }

  // Runs queued main-thread work until `done` holds (or a generous timeout).
  bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (done()) return true;
      std::function<void()> f;
      {
        std::unique_lock lock(mu_);
        // Events wake us too (the condition of a wait may depend on them).
        const size_t seen = events_.size();
        // Short waits: some conditions (a task no longer active) change without an event.
        const auto until = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
        cv_.wait_until(lock, until, [&] { return !queue_.empty() || events_.size() != seen; });
        if (!queue_.empty()) {
          f = std::move(queue_.front());
          queue_.pop_front();
        }
      }
      if (f) {
        f();
      } else if (std::chrono::steady_clock::now() >= deadline) {
        return done();
      }
    }
  }

  std::vector<std::pair<std::string, Json>> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<Json> snapshots(const std::string& task_id) const {
    std::vector<Json> out;
    for (const auto& [e, p] : events()) {
      if (e == "task://updated" && p.at("taskId") == task_id) out.push_back(p);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::pair<std::string, Json>> events_;
};

// A command table with a test host; call() answers as the page would see it.
class Commands {
 public:
  explicit Commands(app::CommandOptions options = {}) : table_(host_.host(), std::move(options)) {}

  app::CommandOutcome call(const std::string& name, const Json& args = Json::object()) {
    std::optional<app::CommandOutcome> answer;
    table_.dispatch(name, args, [&answer](app::CommandOutcome o) { answer = std::move(o); });
    EXPECT_TRUE(host_.pump_until([&] { return answer.has_value(); })) << "no answer from " << name;
    return answer.value_or(app::CommandOutcome{false, "no answer"});
  }
  // The result of a command that must succeed.
  Json ok(const std::string& name, const Json& args = Json::object()) {
    auto o = call(name, args);
    EXPECT_TRUE(o.ok) << name << " failed: " << o.value.dump();
    return o.value;
  }
  // The error code of a command that must fail with an error record.
  std::string code(const std::string& name, const Json& args) {
    auto o = call(name, args);
    EXPECT_FALSE(o.ok) << name << " succeeded: " << o.value.dump();
    if (!o.value.is_object()) return "<" + o.value.dump() + ">";
    return o.value.value("code", "<no code>");
  }

  // Pumps the main queue until the task's final snapshot has been published
  // and the task is no longer active.
  Json wait_final(const std::string& task_id) {
    std::optional<Json> last;
    host_.pump_until([&] {
      auto snaps = host_.snapshots(task_id);
      if (snaps.empty() || snaps.back().at("state") == "running") return false;
      last = snaps.back();
      return !table_.task_active();
    });
    EXPECT_TRUE(last.has_value()) << "task " << task_id << " did not end";
    return last.value_or(Json());
  }

  TestHost& host() { return host_; }
  app::CommandTable& table() { return table_; }

 private:
  TestHost host_;
  app::CommandTable table_;
};

}  // namespace tovalin::test
