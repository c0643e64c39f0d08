#include "shell/bridge.hpp"

#include "app/log_format.hpp"
#include "app/logging.hpp"


#include <exception>
#include <utility>

namespace tovalin::shell {
namespace {

constexpr const char* kHandlerName = "tovalin";

// Defines the presence flag and the page's side of the transport. The object
// is frozen and the global cannot be replaced, so page code cannot swap the
// functions the shell calls back into.
constexpr const char* kUserScript = R"JS((() => {
  if (window.__TOVALIN__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const port = handlers && handlers.tovalin;
  if (!port) return;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  const api = {
    invoke(command, args) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        let text;
        try {
          text = JSON.stringify({ id, cmd: String(command), args: args === undefined ? {} : args });
        } catch (e) {
          reject(String(e));
          return;
        }
        pending.set(id, { resolve, reject });
        try {
          port.postMessage(text);
        } catch (e) {
          pending.delete(id);
          reject(String(e));
        }
      });
    },
    listen(event, handler) {
      const name = String(event);
      let set = listeners.get(name);
      if (!set) {
        set = new Set();
        listeners.set(name, set);
      }
      const entry = { handler };
      set.add(entry);
      return () => { set.delete(entry); };
    },
  };
  Object.defineProperty(api, '__reply', {
    value(answer) {
      const entry = pending.get(answer.id);
      if (!entry) return;
      pending.delete(answer.id);
      if (answer.ok) entry.resolve(answer.value);
      else entry.reject(answer.error);
    },
  });
  Object.defineProperty(api, '__event', {
    value(name, payload) {
      const set = listeners.get(name);
      if (!set) return;
      for (const entry of Array.from(set)) {
        try {
          entry.handler(payload);
        } catch (e) {
          console.error('Tovalin event handler failed', name, e);
        }
      }
    },
  });
  Object.defineProperty(window, '__TOVALIN__', {
    value: Object.freeze(api), writable: false, configurable: false, enumerable: false,
  });
})();)JS";

}  // namespace

Bridge::Bridge(WebKitUserContentManager* manager, std::vector<std::string> allowed_origins,
               app::CommandTable* table)
    : manager_(manager),
      allowed_origins_(std::move(allowed_origins)),
      table_(table),
      alive_(std::make_shared<bool>(true)) {
  g_object_ref(manager_);
  WebKitUserScript* script = webkit_user_script_new(
      kUserScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(manager_, script);
  webkit_user_script_unref(script);
  // Connect before registering, so no message can arrive unhandled.
  message_handler_id_ = g_signal_connect(manager_, "script-message-received::tovalin",
                                         G_CALLBACK(&Bridge::on_message), this);
  webkit_user_content_manager_register_script_message_handler(manager_, kHandlerName);
}

Bridge::~Bridge() {
  *alive_ = false;
  if (view_ && g_signal_handler_is_connected(view_, load_handler_id_)) g_signal_handler_disconnect(view_, load_handler_id_);
  if (view_) g_object_unref(view_);
  g_signal_handler_disconnect(manager_, message_handler_id_);
  webkit_user_content_manager_unregister_script_message_handler(manager_, kHandlerName);
  g_object_unref(manager_);
}

void Bridge::attach(WebKitWebView* view) {
  view_ = WEBKIT_WEB_VIEW(g_object_ref(view));
  load_handler_id_ = g_signal_connect(view_, "load-changed", G_CALLBACK(&Bridge::on_load_changed), this);
}

void Bridge::add_command(std::string name, ShellCommand command) {
  commands_[std::move(name)] = std::move(command);
}

const char* Bridge::user_script() { return kUserScript; }

std::string Bridge::to_script_json(const Json& value) {
  // ensure_ascii escapes every non-ASCII character (including U+2028/2029),
  // so the text is a valid script literal whatever the value holds.
  return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

std::string Bridge::origin_of(const std::string& uri) {
  GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return {};
  std::string origin;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  if (scheme && host && *host) {
    origin = std::string(scheme) + "://" + host;
    int port = g_uri_get_port(parsed);
    if (port > 0) origin += ":" + std::to_string(port);
    for (auto& c : origin) c = static_cast<char>(g_ascii_tolower(c));
  }
  g_uri_unref(parsed);
  return origin;
}

bool Bridge::is_own_uri(const std::string& uri) const {
  std::string origin = origin_of(uri);
  if (origin.empty()) return false;
  for (const auto& allowed : allowed_origins_) {
    if (origin == allowed) return true;
  }
  return false;
}

void Bridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_COMMITTED) ++static_cast<Bridge*>(self)->generation_;
}

void Bridge::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* bridge = static_cast<Bridge*>(self);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  try {
    bridge->handle_message(message);
  } catch (const std::exception& e) {
    app::log_error(kShellTarget, "event=bridge_message_failed detail=" + app::debug_quoted(e.what()));
  }
}

void Bridge::handle_message(const std::string& text) {
  if (!view_) return;
  const char* current = webkit_web_view_get_uri(view_);
  if (!current || !is_own_uri(current)) {
    app::log_warn(kShellTarget, "event=bridge_refused uri=" + app::debug_quoted(current ? current : ""));
    return;
  }

  Json message = Json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  auto id_it = message.find("id");
  if (id_it == message.end() || !id_it->is_number_integer()) return;
  Json id = *id_it;
  unsigned long generation = generation_;
  std::shared_ptr<bool> alive = alive_;
  app::Reply reply = [this, alive, generation, id](app::CommandOutcome outcome) {
    if (!*alive) return;
    deliver(generation, id, outcome);
  };

  auto cmd_it = message.find("cmd");
  if (cmd_it == message.end() || !cmd_it->is_string()) {
    reply({false, "invalid message: missing command name"});
    return;
  }
  std::string cmd = cmd_it->get<std::string>();
  Json args = Json::object();
  if (auto args_it = message.find("args"); args_it != message.end() && !args_it->is_null()) {
    args = *args_it;
  }
  if (!args.is_object()) {
    reply({false, "invalid args for command " + cmd + ": expected an object"});
    return;
  }

  if (auto it = commands_.find(cmd); it != commands_.end()) {
    try {
      it->second(args, reply);
    } catch (const std::exception& e) {
      reply({false, "invalid args for command " + cmd + ": " + e.what()});
    }
    return;
  }
  if (!table_) {
    reply({false, "command " + cmd + " not found"});
    return;
  }
  table_->dispatch(cmd, args, std::move(reply));
}

void Bridge::deliver(unsigned long generation, const Json& id, const app::CommandOutcome& outcome) {
  if (generation != generation_) return;
  Json answer = {{"id", id}, {"ok", outcome.ok}};
  answer[outcome.ok ? "value" : "error"] = outcome.value;
  run_script("window.__TOVALIN__&&window.__TOVALIN__.__reply(" + to_script_json(answer) + ");");
}

void Bridge::emit(const std::string& event, const Json& payload) {
  run_script("window.__TOVALIN__&&window.__TOVALIN__.__event(" + to_script_json(Json(event)) + "," +
             to_script_json(payload) + ");");
}

void Bridge::run_script(const std::string& script) {
  if (!view_) return;
  const char* current = webkit_web_view_get_uri(view_);
  if (!current || !is_own_uri(current)) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace tovalin::shell
