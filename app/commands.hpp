#pragma once
// The command table: the one entry point through which the window and the
// command-line program reach the application service. A command name and a
// JSON argument object go in; a JSON result or a JSON error comes out.
//
// Threads: dispatch() is called on the host's main thread. Synchronous
// commands answer before dispatch() returns. Asynchronous commands run their
// body on the blocking pool and answer through Host::post_to_main, so every
// reply is delivered on the main thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/base/error.hpp"

namespace tovalin::app {

// Objects keep their keys in insertion order, so every record goes out with
// its keys in the documented order. Converts implicitly to and from
// nlohmann::json.
using Json = nlohmann::ordered_json;

// What the host (the desktop shell, the command-line program, a test) provides.
struct Host {
  // Runs a function on the host's main thread, in order. Called from any thread.
  // When empty, asynchronous commands answer on the pool thread that ran them.
  std::function<void(std::function<void()>)> post_to_main;
  // Delivers an event (e.g. "task://updated") to every listener. Called from any thread.
  std::function<void(const std::string& event, const Json& payload)> emit;
};

struct CommandOutcome {
  bool ok = false;
  Json value;  // the result when ok, otherwise the error (an object or a plain string)
};

using Reply = std::function<void(CommandOutcome)>;

struct EngineServices;

// Optional replacements, mainly for tests; the defaults are the real ones.
struct CommandOptions {
  // Folder holding settings.json (default: the platform's configuration folder).
  std::optional<std::filesystem::path> config_dir;
  // Shows a folder (default: the platform's folder opener).
  std::function<Result<void>(const std::filesystem::path&)> open_folder;
  // The engine operations (default: the real engine).
  std::shared_ptr<const EngineServices> services;
  // Upper bound of the blocking pool's threads.
  size_t max_pool_threads = 64;
};

class CommandTable {
 public:
  explicit CommandTable(Host host);
  CommandTable(Host host, CommandOptions options);
  ~CommandTable();
  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;

  // The set-up hook: stores the resource folder (or none) and logs app_started.
  void set_up(std::optional<std::filesystem::path> resource_dir);

  // The names of the application's commands, and whether one runs on the pool.
  static const std::vector<std::string>& names();
  static bool exists(const std::string& name);
  static bool is_async(const std::string& name);

  // Answers one command. An unknown name or malformed arguments are answered
  // with a plain string error, as the shell would before a command runs.
  void dispatch(const std::string& name, const Json& args, Reply reply);

  // The bytes behind a timeline URL ("tovalin://app/timeline/<id>/<name>"),
  // for the shell; nothing for an unknown handle or a piece not ready.
  std::optional<std::pair<std::shared_ptr<const std::string>, std::string>> timeline_asset(std::string_view id,
                                                                                          std::string_view name) const;

  // True while a task is running (the shell's restart waits for this).
  bool task_active() const;

  // Waits until no task is active and every job handed to the blocking pool
  // so far has answered (used by the command-line program and tests). The
  // start-up scan for stale staging folders is not waited for: a remembered
  // folder on a hung mount must never hold the program.
  void wait_idle();

  // Waits for the start-up scan for stale staging folders (tests only).
  void wait_stale_scan();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovalin::app
