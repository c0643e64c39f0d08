#pragma once
// The command bridge between the page and the back end.
//
// At document start a user script defines window.__TOVALIN__ with
// invoke(command, args) -> Promise and listen(event, handler) -> unsubscribe.
// invoke posts {id, cmd, args} (as JSON text) to the script message handler
// "tovalin"; the answer {id, ok, value|error} goes back by evaluating the
// script's reply function with the answer serialised as JSON. Events go the
// same way, by name. Only the application's own page, in its top frame, is
// answered. The message format itself lives in protocol.hpp.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <webkit2/webkit2.h>

#include "app/commands.hpp"

namespace tovalin::shell {

using Json = nlohmann::json;

// The log target of the shell's own lines (logged from warn up).
inline constexpr std::string_view kShellTarget = "tovalin_shell";

// A command the shell answers itself ("plugin:dialog|open", ...). It runs on
// the main thread and must call the reply exactly once, on the main thread.
using ShellCommand = std::function<void(const Json& args, app::Reply reply)>;

class Bridge {
 public:
  // `allowed_origins` are the origins ("tovalin://app", "http://localhost:1420")
  // whose pages the bridge answers.
  Bridge(WebKitUserContentManager* manager, std::vector<std::string> allowed_origins,
         app::CommandTable* table);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // The view whose page is answered; set once the view exists.
  void attach(WebKitWebView* view);

  void add_command(std::string name, ShellCommand command);

  // Pushes an event to the page. Main thread only.
  void emit(const std::string& event, const Json& payload);

  // True when `uri` belongs to one of the application's own origins.
  bool is_own_uri(const std::string& uri) const;

  // The script injected at document start (exposed for tests and tooling).
  std::string user_script() const;

  // What the page finds before its first render (see protocol::user_script);
  // pages loaded from now on get it.
  void set_initial(Json initial);

  // Serialises a value as JSON that is safe to embed in a script: ASCII only,
  // invalid UTF-8 replaced rather than thrown on.
  static std::string to_script_json(const Json& value);

  // The origin ("scheme://host[:port]") of an address, or "" if it has none.
  static std::string origin_of(const std::string& uri);

 private:
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  void handle_message(const std::string& text);
  void deliver(unsigned long generation, const Json& id, const app::CommandOutcome& outcome);
  void run_script(const std::string& script);
  void install_script();

  WebKitUserContentManager* manager_;
  WebKitWebView* view_ = nullptr;
  std::vector<std::string> allowed_origins_;
  app::CommandTable* table_;
  // The secret the injected script adds to every message (see protocol.hpp).
  std::string token_;
  Json initial_ = Json::object();
  std::map<std::string, ShellCommand> commands_;
  // Bumped whenever a new page is committed, so answers meant for an earlier
  // page (whose request ids restart at 1) are dropped instead of resolving
  // the new page's requests.
  unsigned long generation_ = 0;
  // Shared with pending replies: false once the bridge is gone.
  std::shared_ptr<bool> alive_;
  gulong message_handler_id_ = 0;
  gulong load_handler_id_ = 0;
};

}  // namespace tovalin::shell
