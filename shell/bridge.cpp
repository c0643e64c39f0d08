/*
 * Connects the page's script messages to commands and sends the answers back. The constructor
 * installs the injected script and listens for "tovalin" messages. on_message turns each message
 * into text for handle_message, which checks the view's address and the token, then answers from
 * the shell's own commands or from the command table. Replies return through deliver and
 * run_script, which evaluate script only while the view shows an allowed origin. A counter bumped
 * on each committed load, and a shared liveness flag, let late replies be dropped instead of
 * reaching a newer page or a destroyed bridge.
 */
#include "shell/bridge.hpp"

#include "shell/protocol.hpp"

#include "app/log_format.hpp"
#include "app/logging.hpp"


#include <exception>
#include <utility>

namespace tovalin::shell {
namespace {

constexpr const char* kHandlerName = "tovalin";

}  // namespace

Bridge::Bridge(WebKitUserContentManager* manager, std::vector<std::string> allowed_origins,
               app::CommandTable* table)
    : manager_(manager),
      allowed_origins_(std::move(allowed_origins)),
      table_(table),
      token_(protocol::new_token()),
      alive_(std::make_shared<bool>(true)) {
  // The bridge holds its own reference so manager_ stays valid until the destructor releases it.
  g_object_ref(manager_);
  install_script();
  // Connect before registering, so no message can arrive unhandled.
  message_handler_id_ = g_signal_connect(manager_, "script-message-received::tovalin",
                                         G_CALLBACK(&Bridge::on_message), this);
  webkit_user_content_manager_register_script_message_handler(manager_, kHandlerName);
}

// Clears the shared flag first, so any reply closure still held elsewhere returns before touching
// this object. Then it undoes attach and the constructor.
Bridge::~Bridge() {
  *alive_ = false;
  // The load handler exists only after attach, so a bridge that never saw a view skips it.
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

std::string Bridge::user_script() const { return protocol::user_script(token_, initial_); }

void Bridge::set_initial(Json initial) {
  initial_ = std::move(initial);
  install_script();
}

void Bridge::install_script() {
  // The script goes into the top frame only; it alone knows the token. It is
  // the only script of this content manager, so it replaces its last version.
  webkit_user_content_manager_remove_all_scripts(manager_);
  std::string source = user_script();
  WebKitUserScript* script = webkit_user_script_new(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(manager_, script);
  webkit_user_script_unref(script);
}

std::string Bridge::to_script_json(const Json& value) { return protocol::to_script_json(value); }

std::string Bridge::origin_of(const std::string& uri) { return protocol::origin_of(uri); }

bool Bridge::is_own_uri(const std::string& uri) const { return protocol::is_allowed(uri, allowed_origins_); }

void Bridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // Only a commit counts. A reply to a request made before the commit carries the older generation
  // and is dropped in deliver.
  if (event == WEBKIT_LOAD_COMMITTED) ++static_cast<Bridge*>(self)->generation_;
}

void Bridge::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* bridge = static_cast<Bridge*>(self);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The injected script posts JSON text, so any other kind of value is ignored without an answer.
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  // Keeps exceptions from leaving a GLib signal callback; they are only logged.
  try {
    bridge->handle_message(message);
  } catch (const std::exception& e) {
    app::log_error(kShellTarget, "event=bridge_message_failed detail=" + app::debug_quoted(e.what()));
  }
}

void Bridge::handle_message(const std::string& text) {
  // Until attach sets a view, every message is dropped unanswered.
  if (!view_) return;
  const char* current = webkit_web_view_get_uri(view_);
  if (!current || !is_own_uri(current)) {
    app::log_warn(kShellTarget, "event=bridge_refused uri=" + app::debug_quoted(current ? current : ""));
    return;
  }

  protocol::Parsed parsed = protocol::parse_message(text, token_);
  if (parsed.kind == protocol::Parsed::Kind::ignored) {
    app::log_warn(kShellTarget, "event=bridge_refused reason=" + app::debug_quoted(parsed.problem));
    return;
  }
  // The closure captures this as a raw pointer. The copied alive flag guards it, and the
  // generation ties the reply to the page that asked.
  unsigned long generation = generation_;
  std::shared_ptr<bool> alive = alive_;
  // An invalid message still has an id, so the page's pending promise can be rejected rather than
  // left waiting.
  Json id = parsed.kind == protocol::Parsed::Kind::request ? parsed.request.id : parsed.id;
  app::Reply reply = [this, alive, generation, id](app::CommandOutcome outcome) {
    if (!*alive) return;
    deliver(generation, id, outcome);
  };
  if (parsed.kind == protocol::Parsed::Kind::invalid) {
    reply({false, parsed.problem});
    return;
  }
  const std::string& cmd = parsed.request.cmd;
  const Json& args = parsed.request.args;

  // Shell commands take precedence over table commands of the same name. A throw, such as a
  // mistyped argument, becomes an error reply.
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
  // Example: a request sent at generation 3 and answered after a reload, when generation_ is 4, is
  // discarded.
  if (generation != generation_) return;
  run_script(protocol::reply_script(id, outcome.ok, outcome.value));
}

void Bridge::emit(const std::string& event, const Json& payload) {
  run_script(protocol::event_script(event, payload));
}

void Bridge::run_script(const std::string& script) {
  if (!view_) return;
  const char* current = webkit_web_view_get_uri(view_);
  // Events and replies are evaluated only while an allowed page is shown, so a foreign page never
  // receives them.
  if (!current || !is_own_uri(current)) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace tovalin::shell
