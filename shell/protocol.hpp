#pragma once
// The command bridge's protocol, apart from any window: reading the page's
// messages, writing the scripts that carry answers and events back, and
// deciding which pages may talk to the shell.
//
// A message is JSON text {token, id, cmd, args}. `token` is a secret the
// shell writes into the script it injects into the top frame only; a frame
// that did not get that script cannot know it, so its messages are refused.
// Answers go back as window.__TOVALIN__.__reply({id, ok, value|error}).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovalin::shell::protocol {

using Json = nlohmann::json;

// One command request read from a message.
struct Request {
  Json id;
  std::string cmd;
  Json args;  // always an object
};

// What a message comes to: nothing to answer (not ours, or unreadable
// without an id), a request, or an id with the reason it cannot run.
struct Parsed {
  enum class Kind { ignored, request, invalid } kind = Kind::ignored;
  Request request;       // kind == request
  Json id;               // kind == invalid
  std::string problem;   // kind == invalid, and why a message was ignored
};

Parsed parse_message(std::string_view text, std::string_view token);

// Serialises a value as JSON that is safe to embed in a script: ASCII only,
// invalid UTF-8 replaced rather than thrown on.
std::string to_script_json(const Json& value);

// The script that settles the page's pending call `id`.
std::string reply_script(const Json& id, bool ok, const Json& value);

// The script that hands an event to the page's listeners.
std::string event_script(const std::string& event, const Json& payload);

// The script injected at document start into the top frame: defines
// window.__TOVALIN__ with invoke(command, args) and listen(event, handler),
// and, as window.__TOVALIN__.initial (frozen), `initial`: what the page needs
// before its first render (the stored settings as get_settings answers them:
// {"settings": {"ok": true, "value": RECORD} or {"ok": false, "error": TEXT}}),
// so that it draws its first frame in the stored language without waiting
// for a command.
std::string user_script(std::string_view token, const Json& initial = Json::object());

// A fresh random token (32 hex digits).
std::string new_token();

// The origin ("scheme://host[:port]", lower case) of an address, or "" if it has none.
std::string origin_of(std::string_view uri);

// True when the address's origin is one of `allowed`.
bool is_allowed(std::string_view uri, const std::vector<std::string>& allowed);

// The Content-Security-Policy of the interface's own responses: scripts,
// styles, images, fonts and connections from its own origin only, no
// frames, no plugins, no form posts, no base changes.
std::string content_security_policy();

}  // namespace tovalin::shell::protocol
