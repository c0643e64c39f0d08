#include "shell/run.hpp"

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.hpp"
#include "app/config.hpp"
#include "app/log_format.hpp"
#include "app/logging.hpp"
#include "app/paths.hpp"
#include "app/process_cleanup.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/dialog.hpp"
#include "shell/dnd.hpp"
#include "shell/instance.hpp"
#include "shell/platform.hpp"
#include "shell/startup_clock.hpp"
#include "shell/updater.hpp"
#include "shell/window.hpp"

#ifndef TOVALIN_UPDATER_ENDPOINT
#define TOVALIN_UPDATER_ENDPOINT ""
#endif
#ifndef TOVALIN_UPDATER_PUBKEY
#define TOVALIN_UPDATER_PUBKEY ""
#endif
#ifndef TOVALIN_UPDATER_CA_FILE
#define TOVALIN_UPDATER_CA_FILE ""
#endif

namespace tovalin::shell {
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr const char* kDefaultDevUrl = "http://localhost:1420";

struct Options {
  std::optional<std::string> dev_url;
  bool automation = false;
  bool version = false;
  bool help = false;
  std::vector<std::string> files;  // media files to open, as given
};

constexpr const char* kHelp =
    "Usage: tovalin [OPTION...] [FILE...]\n"
    "Split and merge local video and audio files in a window; files are processed on this device.\n"
    "\n"
    "One FILE opens in the split workspace, several in the merge list, in the order given.\n"
    "When a Tovalin window is already open, the files go to that window.\n"
    "\n"
    "Options:\n"
    "  -h, --help           print this help and exit\n"
    "      --version        print the version and exit\n"
    "      --dev-url [URL]  load the interface from a development server on this machine\n"
    "                       (default http://localhost:1420)\n"
    "      --automation     let a WebDriver session open and drive the window (for tests)\n"
    "\n"
    "The command-line program tovalin-cli does the same work from a terminal or a script.\n";

bool is_loopback_http(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  std::string scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
  std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  g_uri_unref(uri);
  return (scheme == "http" || scheme == "https") &&
         (host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]");
}

Result<Options> parse_options(const std::vector<std::string>& args) {
  Options options;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      options.files.insert(options.files.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    } else if (a == "--automation") {
      options.automation = true;
    } else if (a == "--help" || a == "-h") {
      options.help = true;
    } else if (a == "--version") {
      options.version = true;
    } else if (a == "--dev-url") {
      options.dev_url = i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0 ? args[++i] : kDefaultDevUrl;
    } else if (a.rfind("--dev-url=", 0) == 0) {
      options.dev_url = a.substr(10);
    } else if (!a.starts_with("-")) {
      options.files.push_back(a);
    }
    // Any other option is GTK's (consumed by gtk_init before the files are
    // taken) or ignored.
  }
  // The development server gets the whole command bridge, so it must be on
  // this machine.
  if (options.dev_url && !is_loopback_http(*options.dev_url))
    return Error("--dev-url must be an http address on this machine: " + *options.dev_url);
  return options;
}

// Runs a function on the main loop, after what is already queued.
void post_to_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (const std::exception& e) {
          app::log_error(kShellTarget, "event=main_loop_task_failed detail=" + app::debug_quoted(e.what()));
        }
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Everything the running window needs; lives for the whole of run().
struct Shell {
  Options options;
  std::vector<std::string> args;
  fs::path executable;
  std::optional<fs::path> resource_dir;
  std::shared_ptr<Updater> updater;
  std::mutex update_mutex;
  std::optional<AvailableUpdate> pending_update;
  std::unique_ptr<app::CommandTable> table;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* manager = nullptr;
  std::unique_ptr<Bridge> bridge;
  std::unique_ptr<DropWatcher> drop;
  ViewSetup setup;
  WebKitWebView* view = nullptr;
  bool restart_waiting = false;
  std::unique_ptr<SingleInstance> instance;
  std::unique_ptr<OpenedFiles> opened;
  // The close question in the window's language; the page sends the texts.
  struct CloseTexts {
    std::string title = "A task is still processing";
    std::string message = "Closing the window cancels the current task; nothing it produced is kept.";
    std::string confirm = "Cancel task and close";
    std::string keep = "Keep processing";
  } close_texts;
  bool closing = false;
  // Reloads after the web process died, to stop a page that kills it every time.
  std::vector<gint64> crash_reloads;
  bool first_paint_logged = false;
};

// The Shell lives on run()'s stack; main-loop callbacks reach it through this
// pointer, which is cleared before it goes away.
Shell* g_shell = nullptr;

// Where the process start lies on the clocks, read first thing in run().
std::optional<startup::ProcessStart> g_started;

void emit_to_page(const std::string& event, const Json& payload) {
  post_to_main([event, payload] {
    if (g_shell && g_shell->bridge) g_shell->bridge->emit(event, payload);
  });
}

// The start-up's moments go to their own target, at debug level: off unless
// TOVALIN_LOG_STARTUP is set in the environment (the benchmark sets it).
constexpr std::string_view kStartupTarget = "tovalin_app_lib::startup";

std::shared_ptr<spdlog::logger> startup_logger() {
  static std::shared_ptr<spdlog::logger> logger = [] {
    auto l = app::target_logger(kStartupTarget);
    const char* on = std::getenv("TOVALIN_LOG_STARTUP");
    if (on && *on && std::string_view(on) != "0") {
      l->set_level(spdlog::level::debug);
      l->flush_on(spdlog::level::debug);
    }
    return l;
  }();
  return logger;
}

void log_mark(const startup::Mark& mark) {
  auto logger = startup_logger();
  if (logger->should_log(spdlog::level::debug)) logger->debug("{}", startup::mark_line(mark));
}

void mark(const char* name) {
  if (g_started) log_mark({name, startup::ms_since(*g_started)});
}

// The page's report of its first drawn frame: its own moments become marks,
// and the time from the process start to the report's arrival is the
// window's first-paint figure, logged once per process.
void first_paint_reported(Shell& shell, const Json& report) {
  if (!g_started) return;
  const double received = startup::ms_since(*g_started);
  for (const auto& m : startup::page_marks(*g_started, report)) log_mark(m);
  log_mark({"first_paint_received", received});
  if (shell.first_paint_logged) return;
  shell.first_paint_logged = true;
  std::string locale;
  if (auto it = report.find("locale"); it != report.end() && it->is_string()) locale = it->get<std::string>();
  app::log_info(app::kAppTarget, startup::first_paint_line(received, locale));
  startup_logger()->flush();
}

// Brings the window to the front (a later start asked for it).
void present_window() {
  if (g_shell && g_shell->view) gtk_window_present(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(g_shell->view))));
}

// A new page load forgets that the old page was listening for files.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_STARTED && g_shell && g_shell->opened) g_shell->opened->page_reloaded();
  if (!g_shell || g_shell->first_paint_logged) return;
  switch (event) {
    case WEBKIT_LOAD_STARTED: mark("navigation_started"); break;
    case WEBKIT_LOAD_COMMITTED: mark("navigation_committed"); break;
    case WEBKIT_LOAD_FINISHED: mark("load_finished"); break;
    default: break;
  }
}

void on_window_destroyed(GtkWidget*, gpointer) {
  if (g_shell) {
    g_shell->drop.reset();
    g_shell->view = nullptr;
  }
  gtk_main_quit();
}

gboolean on_delete_event(GtkWidget* window, GdkEvent*, gpointer);
Json initial_page_data(app::CommandTable& table);
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer);

WebKitWebView* open_main_window(Shell& shell, bool automated) {
  shell.setup.automated = automated;
  WebKitWebView* view = create_main_window(shell.setup);
  shell.view = view;
  shell.bridge->attach(view);
  shell.drop = std::make_unique<DropWatcher>(view, &emit_to_page);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), nullptr);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  return view;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
  if (!g_shell) return nullptr;
  if (g_shell->view) return g_shell->view;
  return open_main_window(*g_shell, true);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Tovalin");
  auto version = parse_semver(std::string(app::config::kVersion));
  if (version.ok()) {
    webkit_application_info_set_version(info, static_cast<guint64>(version->major),
                                        static_cast<guint64>(version->minor), static_cast<guint64>(version->patch));
  }
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

// Log lines from the page, written for the target "webview".
void log_from_page(const Json& args) {
  // Levels by name; the numbers 1 to 5 (trace to error) are taken too.
  const Json& level_arg = args.at("level");
  std::string level;
  if (level_arg.is_number_integer()) {
    static const char* kByNumber[] = {"trace", "debug", "info", "warn", "error"};
    int n = level_arg.get<int>();
    if (n < 1 || n > 5) throw std::invalid_argument("unknown level " + std::to_string(n));
    level = kByNumber[n - 1];
  } else {
    level = level_arg.get<std::string>();
  }
  std::string message = args.at("message").get<std::string>();
  // One call is one line: line breaks from the page are escaped.
  std::string line;
  line.reserve(message.size());
  for (char c : message) {
    if (c == '\n') line += "\\n";
    else if (c == '\r') line += "\\r";
    else line += c;
  }
  spdlog::level::level_enum lvl;
  if (level == "trace") lvl = spdlog::level::trace;
  else if (level == "debug") lvl = spdlog::level::debug;
  else if (level == "info") lvl = spdlog::level::info;
  else if (level == "warn") lvl = spdlog::level::warn;
  else if (level == "error") lvl = spdlog::level::err;
  else throw std::invalid_argument("unknown level " + level);
  app::log_line(lvl, app::kWebviewTarget, line);
}

// Restarts into the installed update. The page asks only when nothing would
// be lost; a running task is never ended by it, whatever the page says.
Result<void> try_restart() {
  Shell& shell = *g_shell;
  if (shell.table && shell.table->task_active()) return Error("a task is running; the update applies later");
  app::target_logger(app::kWebviewTarget)->flush();
  app::target_logger(app::kAppTarget)->flush();
  restart_process(shell.executable, shell.args);
  app::log_error(kShellTarget, "event=restart_failed detail=" + app::debug_quoted(g_strerror(errno)));
  return Error(std::string("restart failed: ") + g_strerror(errno));
}

// Cancels the running task through the command table, then closes the window
// once the task has ended (its worker has removed what it staged).
void cancel_then_close(GtkWidget* window) {
  Shell& shell = *g_shell;
  shell.closing = true;
  shell.table->dispatch("get_task", Json::object(), [](app::CommandOutcome outcome) {
    if (!g_shell || !outcome.ok || !outcome.value.is_object()) return;
    auto id = outcome.value.find("taskId");
    if (id == outcome.value.end() || !id->is_string()) return;
    g_shell->table->dispatch("cancel_task", Json{{"taskId", *id}}, [](app::CommandOutcome) {});
  });
  app::log_info(kShellTarget, "event=close_cancelling_task");
  g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        if (g_shell && g_shell->table && g_shell->table->task_active()) return G_SOURCE_CONTINUE;
        gtk_widget_destroy(GTK_WIDGET(data));
        return G_SOURCE_REMOVE;
      },
      window);
}

// Closing the window during a task asks first; "keep" leaves everything as it was.
gboolean on_delete_event(GtkWidget* window, GdkEvent*, gpointer) {
  if (!g_shell || !g_shell->table || !g_shell->table->task_active()) return FALSE;
  if (g_shell->closing) return TRUE;
  const auto& texts = g_shell->close_texts;
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "%s", texts.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", texts.message.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), texts.keep.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), texts.confirm.c_str(), GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  gtk_window_set_title(GTK_WINDOW(dialog), texts.title.c_str());
  gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  if (response == GTK_RESPONSE_ACCEPT && g_shell && g_shell->table->task_active()) {
    cancel_then_close(window);
    return TRUE;
  }
  // The task may have ended while the question was open: then close as asked.
  if (response == GTK_RESPONSE_ACCEPT) return FALSE;
  return TRUE;
}

// A web process that dies leaves a blank window: load the page again. The
// new page asks the service for the current task and shows it.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  if (!g_shell) return;
  gint64 now = g_get_monotonic_time();
  auto& reloads = g_shell->crash_reloads;
  std::erase_if(reloads, [now](gint64 t) { return now - t > 60 * G_USEC_PER_SEC; });
  app::log_error(kShellTarget, "event=web_process_terminated reason=" +
                                   std::string(reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                                               : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                                   ? "memory"
                                                   : "terminated") +
                                   " reloads=" + std::to_string(reloads.size()));
  if (reloads.size() >= 5) return;
  reloads.push_back(now);
  // The new page starts from the settings as they are stored now.
  if (g_shell->bridge && g_shell->table) g_shell->bridge->set_initial(initial_page_data(*g_shell->table));
  webkit_web_view_load_uri(view, g_shell->setup.start_uri.c_str());
}

// What the page needs before its first render: the stored settings, as the
// get_settings command answers them (read here, before the page loads, so
// that its first frame is drawn in the stored language).
Json initial_page_data(app::CommandTable& table) {
  Json settings = {{"ok", false}, {"error", "settings were not read"}};
  table.dispatch("get_settings", Json::object(), [&settings](app::CommandOutcome outcome) {
    settings = {{"ok", outcome.ok}, {outcome.ok ? "value" : "error", std::move(outcome.value)}};
  });
  return {{"settings", std::move(settings)}};
}

void add_shell_commands(Shell& shell) {
  Bridge& bridge = *shell.bridge;
  bridge.add_command("plugin:dialog|open", [&shell](const Json& args, app::Reply reply) {
    OpenDialogOptions options = parse_open_dialog_options(args);
    GtkWindow* parent = shell.view ? GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(shell.view))) : nullptr;
    show_open_dialog(parent, options, [reply](Json result) { reply({true, std::move(result)}); });
  });
  bridge.add_command(kPendingFilesCommand, [&shell](const Json&, app::Reply reply) {
    reply({true, shell.opened ? shell.opened->take() : Json::array()});
  });
  bridge.add_command("plugin:log|log", [](const Json& args, app::Reply reply) {
    log_from_page(args);
    reply({true, nullptr});
  });
  bridge.add_command("plugin:updater|check", [&shell](const Json& args, app::Reply reply) {
    long timeout_ms = 0;
    if (auto it = args.find("timeout"); it != args.end() && it->is_number()) {
      timeout_ms = static_cast<long>(std::max(1.0, std::min(it->get<double>(), 1e9)));
    }
    std::shared_ptr<Updater> updater = shell.updater;
    if (!updater->enabled()) {
      reply({true, nullptr});  // no updater in this build: nothing to find
      return;
    }
    std::thread([updater, reply, timeout_ms] {
      auto found = updater->check(timeout_ms);
      post_to_main([found = std::move(found), reply]() mutable {
        if (!found.ok()) {
          reply({false, found.error().full_text()});
          return;
        }
        Json value = nullptr;
        {
          std::lock_guard lock(g_shell->update_mutex);
          g_shell->pending_update = *found;
        }
        if (*found) {
          const AvailableUpdate& u = **found;
          value = {{"version", u.version}};
          if (u.date) value["date"] = *u.date;
          if (u.body) value["body"] = *u.body;
        }
        reply({true, std::move(value)});
      });
    }).detach();
  });
  bridge.add_command("plugin:updater|install", [&shell](const Json&, app::Reply reply) {
    std::optional<AvailableUpdate> update;
    {
      std::lock_guard lock(shell.update_mutex);
      update = shell.pending_update;
    }
    if (!update) {
      reply({false, "no update is available to install"});
      return;
    }
    std::shared_ptr<Updater> updater = shell.updater;
    std::thread([updater, update = *update, reply] {
      auto installed = updater->install(update);
      post_to_main([installed = std::move(installed), reply] {
        if (installed.ok()) reply({true, nullptr});
        else reply({false, installed.error().full_text()});
      });
    }).detach();
  });
  bridge.add_command("plugin:process|restart", [](const Json&, app::Reply reply) {
    if (g_shell->table && g_shell->table->task_active()) {
      reply({false, "a task is running; the update applies later"});
      return;
    }
    reply({true, nullptr});
    // Answer first, then restart from the main loop.
    post_to_main([] { (void)try_restart(); });
  });
  // Saving settings goes to the service as usual; the settings that a page
  // loaded later (after a crash of the web process) starts from follow it.
  bridge.add_command("save_settings", [&shell](const Json& args, app::Reply reply) {
    shell.table->dispatch("save_settings", args, [&shell, reply](app::CommandOutcome outcome) {
      if (outcome.ok && shell.bridge) shell.bridge->set_initial({{"settings", {{"ok", true}, {"value", outcome.value}}}});
      reply(std::move(outcome));
    });
  });
  bridge.add_command("plugin:window|first_paint", [&shell](const Json& args, app::Reply reply) {
    first_paint_reported(shell, args);
    reply({true, nullptr});
  });
  bridge.add_command("plugin:window|close_texts", [&shell](const Json& args, app::Reply reply) {
    auto take = [&args](const char* key, std::string& into) {
      if (auto it = args.find(key); it != args.end() && it->is_string() && !it->get<std::string>().empty())
        into = it->get<std::string>();
    };
    take("title", shell.close_texts.title);
    take("message", shell.close_texts.message);
    take("confirm", shell.close_texts.confirm);
    take("keep", shell.close_texts.keep);
    reply({true, nullptr});
  });
}


}  // namespace

int run(int argc, char** argv) {
  g_started = startup::this_process_start();
  const double main_ms = g_started ? startup::ms_since(*g_started) : 0;
  std::vector<std::string> args(argv, argv + argc);
  auto parsed = parse_options(args);
  if (!parsed.ok()) {
    std::fprintf(stderr, "failed to run Tovalin: %s\n", parsed.error().full_text().c_str());
    return 1;
  }
  if (parsed->help) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (parsed->version) {
    std::printf("Tovalin %s\n", std::string(app::config::kVersion).c_str());
    return 0;
  }

  // The start is ordered for the first frame: the page starts loading as
  // soon as there is a display and it is known that this process keeps the
  // window; the rest of the set-up runs while the web process starts.
  // The sandbox trial (a run of bubblewrap) runs meanwhile on a thread.
  std::future<bool> sandbox = std::async(std::launch::async, sandbox_supported);

  Shell shell;
  shell.options = *parsed;
  shell.args = args;
  shell.executable = executable_path();

  // 1. Logging, first of all.
  auto logs = app::app_log_dir();
  if (logs.ok()) {
    app::init_logging(*logs);
  } else {
    std::fprintf(stderr, "tovalin: no log folder: %s\n", logs.error().full_text().c_str());
  }

  if (g_started) {
    log_mark({"main", main_ms});
    mark("logging_ready");
  }

  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "failed to run Tovalin: cannot open the display\n");
    return 1;
  }

  mark("gtk_ready");

  // Files to open: the arguments left once GTK has taken its own options.
  // With a window already open in this session, they go there instead.
  {
    auto remaining = parse_options(std::vector<std::string>(argv, argv + argc));
    const std::vector<std::string> files = remaining.ok() ? local_paths(remaining->files) : std::vector<std::string>{};
    shell.instance = std::make_unique<SingleInstance>(
        !shell.options.automation,
        [](const std::vector<std::string>& paths) {
          if (!g_shell) return;
          present_window();
          if (g_shell->opened) g_shell->opened->arrive(paths);
        },
        [] { present_window(); });
    if (shell.instance->hand_over(files)) {
      app::log_info(app::kAppTarget, "event=files_handed_over count=" + std::to_string(files.size()));
      return 0;
    }
    shell.opened = std::make_unique<OpenedFiles>(
        [](const std::string& event, const Json& payload) { emit_to_page(event, payload); });
    shell.opened->arrive(files);
  }
  mark("single_instance_ready");

  // 2. The application state and its command table (the bridge answers
  //    through it; nothing reaches it before the main loop runs).
  shell.table = std::make_unique<app::CommandTable>(app::Host{&post_to_main, &emit_to_page});
  g_shell = &shell;

  // 3. The command bridge and the window, loading the page.
  std::vector<std::string> origins = {std::string(kAppOrigin)};
  std::string start_uri(kAppIndex);
  if (shell.options.dev_url) {
    origins.push_back(Bridge::origin_of(*shell.options.dev_url));
    start_uri = *shell.options.dev_url;
  }
  shell.context = create_web_context(shell.options.automation, sandbox.get());
  mark("web_context_created");
  shell.manager = webkit_user_content_manager_new();
  shell.bridge = std::make_unique<Bridge>(shell.manager, origins, shell.table.get());
  shell.bridge->set_initial(initial_page_data(*shell.table));
  add_shell_commands(shell);
  shell.setup.context = shell.context;
  shell.setup.manager = shell.manager;
  shell.setup.start_uri = start_uri;
  shell.setup.developer = shell.options.dev_url.has_value();
  shell.setup.allow_navigation = [bridge = shell.bridge.get()](const std::string& uri) {
    return bridge->is_own_uri(uri);
  };

  if (shell.options.automation) {
    // The WebDriver session asks for the view; the window opens then.
    g_signal_connect(shell.context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  } else {
    open_main_window(shell, false);
    mark("window_shown");
  }

  // 4. Process (restart), updater and dialog facilities.
  for (int pid : inherited_children()) {
    g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
  }
  shell.resource_dir = resolve_resource_dir(shell.executable);
  UpdaterConfig updater_config;
  updater_config.endpoint = TOVALIN_UPDATER_ENDPOINT;
  updater_config.public_key = TOVALIN_UPDATER_PUBKEY;
  updater_config.ca_file = TOVALIN_UPDATER_CA_FILE;
  updater_config.platform_tag = std::string(app::config::kFfmpegTag);
  updater_config.current_version = std::string(app::config::kVersion);
  updater_config.executable = shell.executable;
  updater_config.resource_dir = shell.resource_dir;
  shell.updater = std::make_shared<Updater>(std::move(updater_config));
  if (!shell.updater->enabled()) app::log_info(app::kAppTarget, "event=updater_disabled reason=no_public_key");

  mark("updater_ready");

  // 5. Set-up hook: arm the exit guard before anything can start FFmpeg,
  //    then record the resource folder.
  auto guard = std::make_unique<app::FfmpegCleanup>();
  shell.table->set_up(shell.resource_dir);
  mark("command_table_ready");

  gtk_main();

  // Exit: the guard kills and reaps every FFmpeg child still running.
  shell.drop.reset();
  guard.reset();
  shell.bridge.reset();
  g_shell = nullptr;
  shell.table.reset();
  shell.instance.reset();
  g_object_unref(shell.manager);
  g_object_unref(shell.context);
  app::target_logger(app::kAppTarget)->flush();
  return 0;
}

}  // namespace tovalin::shell
