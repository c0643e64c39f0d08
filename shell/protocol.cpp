/*
 * Carries the page-to-shell command protocol. user_script fills a token (from new_token) and
 * initial data into the injected script; parse_message accepts only JSON objects bearing that
 * token; reply_script and event_script build script text that calls back into the object that
 * script defines. A reply finds its pending call by the integer id the page chose, so the id from
 * parse_message must reach reply_script unchanged. origin_of normalises addresses for is_allowed's
 * exact comparison.
 */
#include "shell/protocol.hpp"

#include <array>
#include <cctype>
#include <random>

namespace tovalin::shell::protocol {
namespace {

// Defines the presence flag and the page's side of the transport. The object
// is frozen and the global cannot be replaced, so page code cannot swap the
// functions the shell calls back into; the token stays inside the closure.
constexpr std::string_view kUserScript = R"JS((() => {
  if (window.__TOVALIN__ || window.top !== window) return;
  const token = @TOKEN@;
  const initial = @INITIAL@;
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
          text = JSON.stringify({ token, id, cmd: String(command), args: args === undefined ? {} : args });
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
  const freeze = (value) => {
    if (value && typeof value === 'object') {
      Object.values(value).forEach(freeze);
      Object.freeze(value);
    }
    return value;
  };
  Object.defineProperty(api, 'initial', { value: freeze(initial), enumerable: true });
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
})();)JS";;

// Casts to unsigned char before tolower, since a negative char argument is undefined behaviour.
std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

Parsed ignored(std::string problem) {
  Parsed parsed;
  parsed.problem = std::move(problem);
  return parsed;
}

Parsed invalid(const Json& id, std::string problem) {
  Parsed parsed;
  parsed.kind = Parsed::Kind::invalid;
  parsed.id = id;
  parsed.problem = std::move(problem);
  return parsed;
}

}  // namespace

Parsed parse_message(std::string_view text, std::string_view token) {
  // With exceptions off, unparsable text yields a discarded value, which is not an object and so
  // is ignored.
  Json message = Json::parse(text.begin(), text.end(), nullptr, false);
  if (!message.is_object()) return ignored("not a JSON object");
  auto token_it = message.find("token");
  // An empty expected token refuses every message, whatever the message carries.
  if (token.empty() || token_it == message.end() || !token_it->is_string() ||
      token_it->get<std::string>() != token) {
    return ignored("wrong or missing token");
  }
  auto id_it = message.find("id");
  // Without an integer id no pending call can be settled, so the message is dropped; from here on,
  // faults are answered with the id.
  if (id_it == message.end() || !id_it->is_number_integer()) return ignored("missing id");
  const Json& id = *id_it;
  auto cmd_it = message.find("cmd");
  if (cmd_it == message.end() || !cmd_it->is_string()) return invalid(id, "invalid message: missing command name");
  std::string cmd = cmd_it->get<std::string>();
  Json args = Json::object();
  // Absent or null args become an empty object, as invoke sends for undefined; any other
  // non-object, such as an array, is answered as invalid.
  if (auto args_it = message.find("args"); args_it != message.end() && !args_it->is_null()) args = *args_it;
  if (!args.is_object()) return invalid(id, "invalid args for command " + cmd + ": expected an object");
  Parsed parsed;
  parsed.kind = Parsed::Kind::request;
  parsed.request = Request{id, std::move(cmd), std::move(args)};
  return parsed;
}

std::string to_script_json(const Json& value) {
  // ensure_ascii escapes every non-ASCII character (including U+2028/2029),
  // so the text is a valid script literal whatever the value holds.
  return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

// Example: id 7, ok true, value 3 gives __reply({"id":7,"ok":true,"value":3}); with ok false the
// value goes under "error", which __reply hands to reject. The && guard makes the script do
// nothing on a page without the injected object.
std::string reply_script(const Json& id, bool ok, const Json& value) {
  Json answer = {{"id", id}, {"ok", ok}};
  answer[ok ? "value" : "error"] = value;
  return "window.__TOVALIN__&&window.__TOVALIN__.__reply(" + to_script_json(answer) + ");";
}

// The event name is serialised as a JSON string too, so quotes or non-ASCII in it cannot break out
// of the call.
std::string event_script(const std::string& event, const Json& payload) {
  return "window.__TOVALIN__&&window.__TOVALIN__.__event(" + to_script_json(Json(event)) + "," +
         to_script_json(payload) + ");";
}

// Each mark is replaced at its first occurrence. The token goes in before the initial data, so
// text inside that data, inserted last, is never searched for a mark; a non-object initial becomes
// {}.
std::string user_script(std::string_view token, const Json& initial) {
  std::string script(kUserScript);
  auto put = [&script](const std::string& mark, const std::string& value) {
    script.replace(script.find(mark), mark.size(), value);
  };
  put("@TOKEN@", to_script_json(Json(std::string(token))));
  put("@INITIAL@", to_script_json(initial.is_object() ? initial : Json::object()));
  return script;
}

// Four 32-bit draws, each written as 8 hex digits low nibble first: 0x1234abcd becomes "dcba4321",
// 32 digits in all.
std::string new_token() {
  std::random_device device;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 4; ++i) {
    uint32_t word = device();
    for (int j = 0; j < 8; ++j) {
      token += kHex[word & 0xf];
      word >>= 4;
    }
  }
  return token;
}

std::string origin_of(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string_view scheme = uri.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return {};
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  }
  std::string_view rest = uri.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return {};
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  // A bracketed IPv6 host keeps its brackets and is split at ']', since its own colons would
  // mislead rfind: "[::1]:1420" gives host [::1] and port 1420.
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return {};
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return {};
      port = after.substr(1);
    }
  } else if (auto c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (host.empty()) return {};
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return {};
  }
  std::string origin = lower(scheme) + "://" + lower(host);
  if (!port.empty()) origin += ":" + std::string(port);
  return origin;
}

// Exact string comparison, so entries must already be in origin_of's form; an address with no
// origin is never allowed.
bool is_allowed(std::string_view uri, const std::vector<std::string>& allowed) {
  std::string origin = origin_of(uri);
  if (origin.empty()) return false;
  for (const auto& a : allowed) {
    if (origin == a) return true;
  }
  return false;
}

std::string content_security_policy() {
  return "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
         "font-src 'self' data:; connect-src 'self'; media-src 'self'; object-src 'none'; frame-src 'none'; "
         "child-src 'none'; worker-src 'none'; frame-ancestors 'none'; form-action 'none'; base-uri 'none'";
}

}  // namespace tovalin::shell::protocol
