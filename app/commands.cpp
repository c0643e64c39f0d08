/*
 * Implements the command table. dispatch looks a name up in kCommands, checks its arguments, and
 * then either answers at once on the calling thread or hands a body to the blocking pool through
 * run_async, which posts the outcome back through the host. Every reply and every emitted event
 * passes through make_utf8 first. Impl owns the AppState, the pool and two in-flight counters, and
 * wait_idle and wait_stale_scan block on those counters. The pool is declared last so that it is
 * destroyed first, after the destructor has already stopped timeline runs.
 */
#include "app/commands.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/app_error.hpp"
#include "app/config.hpp"
#include "app/engine_services.hpp"
#include "app/log_format.hpp"
#include "app/logging.hpp"
#include "app/naming.hpp"
#include "app/paths.hpp"
#include "app/planning.hpp"
#include "app/probe_media.hpp"
#include "app/pool.hpp"
#include "app/settings.hpp"
#include "app/stale_staging.hpp"
#include "app/state.hpp"
#include "app/task_manager.hpp"
#include "app/text.hpp"

namespace tovalin::app {
namespace fs = std::filesystem;

namespace {

// async says whether the command's body runs on the pool; is_async reports this flag.
struct CommandInfo {
  std::string_view name;
  bool async;
};

// names() lists the commands in this order. A command needs both an entry here and a branch in
// Impl::dispatch.
constexpr CommandInfo kCommands[] = {
    {"probe_media", true},    {"list_media_files", true}, {"plan_split_time", true},
    {"plan_split_size", true}, {"plan_split_silence", true}, {"plan_merge", true},
    {"start_task", false},    {"cancel_task", false},     {"get_task", false},
    {"open_output", false},   {"get_settings", false},    {"save_settings", false},
    {"get_timeline", true},
    {"compare_merge", true},
    {"plan_split_chapters", true},
};

// A linear scan; nullptr marks an unknown name.
const CommandInfo* find_command(std::string_view name) {
  for (const auto& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// The plain-string error for bad arguments, e.g. "invalid args `path` for command `probe_media`:
// missing required key `path`".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// Jobs handed to the pool and not yet answered.
struct InFlight {
  std::mutex mu;
  std::condition_variable cv;
  // Raised before a job is submitted and lowered after its reply is handed on; waiters sleep on cv
  // until it reaches zero.
  size_t count = 0;
  void add() {
    std::lock_guard lock(mu);
    ++count;
  }
  void done() {
    std::lock_guard lock(mu);
    // Waiters are woken only when the count reaches zero, and they recheck the count under the
    // lock.
    if (--count == 0) cv.notify_all();
  }
};

// The parent folder that open_output shows, or "." for a bare file name.
fs::path folder_to_open(const std::string& path_text) {
  std::string s = path_text;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  const fs::path p(s);
  // A bare root such as "/" gives ".".
  if (!p.has_relative_path() && p.has_root_path()) return ".";  // "/" has no parent
  fs::path parent = p.parent_path();
  // "a.mp4" and "dir/" both end up with an empty parent and give ".".
  if (parent.empty()) return ".";
  return parent;
}

// Replaces every ill-formed UTF-8 string in a reply or event by its readable
// form, so that whatever a command answers can always be serialised (a path
// given as raw bytes, e.g. by the command-line program, is not UTF-8).
void make_utf8(Json& j) {
  // Strings are repaired in place; numbers, booleans and null are left as they are.
  if (j.is_string()) {
    auto& s = j.get_ref<std::string&>();
    if (!is_valid_utf8(s)) s = utf8_lossy(s);
  } else if (j.is_structured()) {
    // Only values are visited, so object keys are never repaired.
    for (auto& e : j) make_utf8(e);  // the values of an object, the elements of an array
  }
}

}  // namespace

struct CommandTable::Impl {
  Host host;
  CommandOptions options;
  AppState state;
  // Held by shared_ptr so that each job keeps the counter alive through its own copy.
  std::shared_ptr<InFlight> in_flight = std::make_shared<InFlight>();
  std::shared_ptr<InFlight> stale_scan = std::make_shared<InFlight>();  // only tests wait for it
  BlockingPool pool;  // last: destroyed first, while everything its jobs use still exists

  // The state uses the injected engine services when tests supply them, otherwise the real engine.
  Impl(Host h, CommandOptions o)
      : host(std::move(h)),
        options(std::move(o)),
        state(options.services ? *options.services : EngineServices::real()),
        pool(options.max_pool_threads) {
    // Tests may replace the opener; otherwise the platform's open_folder is used.
    if (!options.open_folder) options.open_folder = open_folder;
    // The timeline pieces run on the pool like every other blocking job.
    state.timelines().set_executor([this](std::function<void()> job) { return pool.submit(std::move(job)); });
  }

  ~Impl() {
    // Timeline runs stop before the pool drains its queue at destruction.
    state.timelines().shutdown();
  }

  // The host's emit is copied into the returned function, which therefore does not refer to Impl.
  // An empty emit drops every event, and the payload is copied because make_utf8 edits in place.
  EmitFn emitter() const {
    auto emit = host.emit;
    return [emit](const std::string& event, const Json& payload) {
      if (!emit) return;
      Json safe = payload;
      make_utf8(safe);
      emit(event, safe);
    };
  }

  // Used when the pool refuses a job. Without post_to_main it replies directly on the calling
  // thread.
  void answer_on_main(Reply reply, CommandOutcome outcome) {
    if (host.post_to_main) {
      host.post_to_main([reply = std::move(reply), outcome = std::move(outcome)]() mutable {
        reply(std::move(outcome));
      });
    } else {
      reply(std::move(outcome));
    }
  }

  // Runs `body` on the pool and answers its outcome on the main thread. If the
  // job fails or cannot be run, `on_fault` turns the failure text into the answer.
  void run_async(std::function<CommandOutcome()> body, std::function<CommandOutcome(const std::string&)> on_fault,
                 Reply reply) {
    // Counted before submit so that wait_idle cannot return between submission and the job's
    // start; the refusal branch below lowers it again.
    in_flight->add();
    auto post = host.post_to_main;
    auto flight = in_flight;
    // The job captures copies of the reply, the poster and the counter rather than `this`, so its
    // tail does not reach into Impl.
    auto job = [body = std::move(body), on_fault, reply, post, flight]() mutable {
      CommandOutcome outcome;
      try {
        // Any exception from the body becomes on_fault's outcome, so each submitted job answers
        // exactly once.
        outcome = body();
      } catch (const std::exception& e) {
        outcome = on_fault(e.what());
      } catch (...) {
        outcome = on_fault("unknown fault in the blocking job");
      }
      if (post) {
        post([reply = std::move(reply), outcome = std::move(outcome)]() mutable { reply(std::move(outcome)); });
      } else {
        reply(std::move(outcome));
      }
      // Lowered only after the reply has been posted or delivered, so when wait_idle returns,
      // every answer is already on its way.
      flight->done();
    };
    // A refused job is never run, and on_fault's answer takes its place.
    if (!pool.submit(std::move(job))) {
      answer_on_main(reply, on_fault("the blocking pool is shut down"));
      in_flight->done();
    }
  }

  static CommandOutcome app_error_fault(const std::string& text) {
    // The text becomes an Error and goes through from_error, so it is classified, logged as
    // operation_failed and answered as an AppError.
    return {false, AppError::from_error(Error(text)).to_json()};
  }

  // A failed probe or timeline job is answered as INTERNAL_ERROR with the "probe" variant.
  static CommandOutcome probe_fault(const std::string& text) { return {false, AppError::probe_job_failed(text).to_json()}; }

  // The shared path of the five planning commands. The "request" key is parsed on the calling
  // thread, and parse failures are answered at once as plain strings; only the planning itself
  // runs on the pool.
  template <class Request>
  void plan_command(const Json& args, const std::string& name,
                    Result<Request> (*parse)(const Json&),
                    AppResult<SplitTimePlan> (*plan)(const AppState&, const Request&), Reply reply) {
    auto it = args.find("request");
    if (it == args.end()) return reply({false, invalid_args("request", name, "missing required key `request`")});
    auto request = parse(*it);
    if (!request.ok()) return reply({false, invalid_args("request", name, request.error().full_text())});
    run_async(
        [state = state, request = std::move(*request), plan]() -> CommandOutcome {
          auto result = plan(state, request);
          if (!result.ok()) return {false, result.error().to_json()};
          return {true, result.value().to_json()};
        },
        app_error_fault, std::move(reply));
  }

  // Removes the staging folders that a killed earlier run left in the
  // folders where tasks wrote. The scan runs on a thread of its own that
  // nothing waits for: a remembered folder may sit on a slow or hung network
  // mount, and neither the work nor the exit may wait on it.
  void clean_stale_staging() {
    // Counted for wait_stale_scan only; wait_idle ignores this counter.
    stale_scan->add();
    std::thread([config_dir = options.config_dir, flight = stale_scan] {
      // Only std::exception is caught; the counter is lowered after any caught failure.
      try {
        staging::remove_stale(staging::known_output_folders(config_dir));
      } catch (const std::exception& e) {
        log_warn(kAppTarget, std::string("event=stale_staging_scan_failed detail=") + e.what());
      }
      flight->done();
    }).detach();
  }

  void dispatch(const std::string& name, const Json& raw_args, Reply raw_reply) {
    // Every reply path below goes through this wrapper, which repairs strings before the host sees
    // them.
    Reply reply = [raw_reply = std::move(raw_reply)](CommandOutcome o) {
      make_utf8(o.value);
      raw_reply(std::move(o));
    };
    const CommandInfo* info = find_command(name);
    // The name is checked first, so an unknown command never has its arguments inspected.
    if (!info) return reply({false, "command " + name + " not found"});
    // Arguments that are not an object count as empty, so every required key is then reported
    // missing.
    const Json args = raw_args.is_object() ? raw_args : Json::object();

    // On failure it has already replied; each caller must return when it gives false, or the
    // command would answer twice.
    auto string_arg = [&](const char* key, std::string& out) -> bool {
      auto it = args.find(key);
      if (it == args.end()) {
        reply({false, invalid_args(key, name, std::string("missing required key `") + key + "`")});
        return false;
      }
      if (!it->is_string()) {
        reply({false, invalid_args(key, name, "invalid type: expected a string")});
        return false;
      }
      out = it->get<std::string>();
      return true;
    };

    if (name == "probe_media") {
      std::string path;
      if (!string_arg("path", path)) return;
      run_async(
          [state = state, path]() -> CommandOutcome {
            // probe_media_blocking supplies its own ok flag and JSON value, error records
            // included.
            auto answer = probe_media_blocking(state.resource_dir(), path);
            return {answer.ok, std::move(answer.value)};
          },
          probe_fault, std::move(reply));
    } else if (name == "get_timeline") {
      std::string path;
      if (!string_arg("path", path)) return;
      run_async(
          [state = state, path]() -> CommandOutcome {
            auto answer = state.timelines().request(state.engine(), path);
            if (!answer.ok()) return {false, answer.error().to_json()};
            return {true, std::move(answer.value())};
          },
          probe_fault, std::move(reply));
    } else if (name == "list_media_files") {
      std::string dir;
      if (!string_arg("directory", dir)) return;
      run_async(
          [dir]() -> CommandOutcome {
            auto listed = scan_media_directory(dir);
            if (!listed.ok()) return {false, listed.error().to_json()};
            return {true, Json(listed.value())};
          },
          app_error_fault, std::move(reply));
    } else if (name == "plan_split_time") {
      plan_command<SplitTimeRequest>(args, name, split_time_request_from_json, plan_split_time, std::move(reply));
    } else if (name == "plan_split_size") {
      plan_command<SplitSizeRequest>(args, name, split_size_request_from_json, plan_split_size, std::move(reply));
    } else if (name == "plan_split_silence") {
      plan_command<SilenceRequest>(args, name, silence_request_from_json, plan_split_silence, std::move(reply));
    } else if (name == "plan_split_chapters") {
      plan_command<ChaptersRequest>(args, name, chapters_request_from_json, plan_split_chapters, std::move(reply));
    } else if (name == "plan_merge") {
      plan_command<MergeRequest>(args, name, merge_request_from_json, plan_merge, std::move(reply));
    } else if (name == "compare_merge") {
      auto it = args.find("inputs");
      if (it == args.end()) return reply({false, invalid_args("inputs", name, "missing required key `inputs`")});
      const std::string wrong = "invalid type: expected an array of strings";
      if (!it->is_array()) return reply({false, invalid_args("inputs", name, wrong)});
      std::vector<std::string> inputs;
      for (const auto& e : *it) {
        // A single non-string element refuses the whole list. The number of inputs is left to
        // compare_merge.
        if (!e.is_string()) return reply({false, invalid_args("inputs", name, wrong)});
        inputs.push_back(e.get<std::string>());
      }
      run_async(
          [state = state, inputs = std::move(inputs)]() -> CommandOutcome {
            auto compared = compare_merge(state, inputs);
            if (!compared.ok()) return {false, compared.error().to_json()};
            return {true, std::move(compared.value())};
          },
          app_error_fault, std::move(reply));
    } else if (name == "start_task") {
      std::string plan_id;
      if (!string_arg("planId", plan_id)) return;
      // The folder that receives the output is remembered before the task
      // can stage anything there, so that a staging folder left by a killed
      // run is found and removed at the next start.
      if (!state.active_task()) {
        // Nothing is remembered while a task is active or for an unknown plan id; start_task still
        // makes the answer.
        if (auto planned = state.find_plan(plan_id)) staging::remember_output_folder(options.config_dir, planned->output);
      }
      // Synchronous: start_task gets the emitter and the pool, and its work is not counted in
      // in_flight.
      auto started = start_task(state, emitter(), pool, plan_id);
      if (!started.ok()) return reply({false, started.error().to_json()});
      reply({true, started.value()});
    } else if (name == "cancel_task") {
      std::string task_id;
      if (!string_arg("taskId", task_id)) return;
      // Always answered as a success, with whatever cancel_task returns.
      reply({true, cancel_task(state, task_id)});
    } else if (name == "get_task") {
      auto snapshot = get_task(state);
      // Null when no task exists.
      reply({true, snapshot ? snapshot->to_json() : Json(nullptr)});
    } else if (name == "open_output") {
      std::string path;
      if (!string_arg("path", path)) return;
      const fs::path dir = folder_to_open(path);
      std::error_code ec;
      // The error_code overload never throws; any failure to confirm a directory answers
      // OUTPUT_DIRECTORY_MISSING.
      if (!fs::is_directory(dir, ec)) return reply({false, errors::output_directory_missing().to_json()});
      // A relative folder goes to the opener as "./..." so that it can never
      // be read as an option or a URL.
      fs::path shown = dir;
      // "out/x" becomes "./out/x", while "." and ".." and anything already starting with "." are
      // passed unchanged.
      if (dir.is_relative() && !dir.native().starts_with(".")) shown = fs::path(".") / dir;
      auto opened = options.open_folder(shown);
      if (!opened.ok()) return reply({false, AppError::from_error(opened.error()).to_json()});
      reply({true, nullptr});
    } else if (name == "get_settings") {
      auto loaded = settings::load(options.config_dir);
      if (!loaded.ok()) {
        log_error(kAppTarget, "event=settings_load_failed detail=" + loaded.error().full_text());
        // Settings failures are answered as a plain message string, not as an AppError record.
        return reply({false, loaded.error().message()});
      }
      reply({true, loaded->to_json()});
    } else if (name == "save_settings") {
      auto it = args.find("value");
      if (it == args.end()) return reply({false, invalid_args("value", name, "missing required key `value`")});
      auto value = AppSettings::from_json(*it);
      // A malformed value is refused before anything is written.
      if (!value.ok()) return reply({false, invalid_args("value", name, value.error().full_text())});
      auto saved = settings::save(options.config_dir, *value);
      if (!saved.ok()) {
        log_error(kAppTarget, "event=settings_save_failed detail=" + saved.error().full_text());
        return reply({false, saved.error().message()});
      }
      // The answer is what save returned, not the value that was sent.
      reply({true, saved->to_json()});
    }
  }
};

CommandTable::CommandTable(Host host) : CommandTable(std::move(host), CommandOptions{}) {}

CommandTable::CommandTable(Host host, CommandOptions options)
    : impl_(std::make_unique<Impl>(std::move(host), std::move(options))) {}

// Defined here, where Impl is complete, as the unique_ptr member requires.
CommandTable::~CommandTable() = default;

// The resource folder is stored before the stale scan starts. Only its availability is logged,
// never its path.
void CommandTable::set_up(std::optional<fs::path> resource_dir) {
  const std::string version(config::kVersion);
  if (resource_dir) {
    log_info(kAppTarget, "event=app_started version=" + version + " resource_dir=available");
  } else {
    log_warn(kAppTarget, "event=app_started version=" + version + " resource_dir=unavailable");
  }
  impl_->state.set_resource_dir(std::move(resource_dir));
  impl_->clean_stale_staging();
}

const std::vector<std::string>& CommandTable::names() {
  // Built once, on first use.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const auto& c : kCommands) v.emplace_back(c.name);
    return v;
  }();
  return names;
}

bool CommandTable::exists(const std::string& name) { return find_command(name) != nullptr; }

// An unknown name counts as synchronous.
bool CommandTable::is_async(const std::string& name) {
  const CommandInfo* c = find_command(name);
  return c && c->async;
}

void CommandTable::dispatch(const std::string& name, const Json& args, Reply reply) {
  impl_->dispatch(name, args, std::move(reply));
}

std::optional<std::pair<std::shared_ptr<const std::string>, std::string>> CommandTable::timeline_asset(
    std::string_view id, std::string_view name) const {
  auto found = impl_->state.timelines().asset(id, name);
  if (!found) return std::nullopt;
  // The bytes stay shared with the timeline store; the second member is their content type.
  return std::pair{found->bytes, found->content_type};
}

bool CommandTable::task_active() const { return impl_->state.active_task().has_value(); }

void CommandTable::wait_stale_scan() {
  std::unique_lock lock(impl_->stale_scan->mu);
  // Sleeps until the detached scan thread has lowered the counter.
  impl_->stale_scan->cv.wait(lock, [&] { return impl_->stale_scan->count == 0; });
}

void CommandTable::wait_idle() {
  {
    std::unique_lock lock(impl_->in_flight->mu);
    // This first waits for the pool jobs. The task's own work is not in this counter, hence the
    // polling below.
    impl_->in_flight->cv.wait(lock, [&] { return impl_->in_flight->count == 0; });
  }
  // The task worker clears the active task as its last step.
  while (task_active()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace tovalin::app
