// The command bridge's protocol without a window: message reading, the
// scripts that carry answers and events, origins and the page's policy.
#include "shell/protocol.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovalin::shell::protocol {
namespace {

// The token every message in the cases below must carry; parse_message compares the message's
// token with it.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// One parse case: a test name, the raw message, the kind it must parse to, and a piece of the
// expected reason.
struct MessageCase {
  const char* name;
  std::string text;
  Parsed::Kind kind;
  std::string problem;  // for invalid and ignored messages: a part of the reason
};

class ParseMessage : public testing::TestWithParam<MessageCase> {};

TEST_P(ParseMessage, ComesToTheExpectedKind) {
  const MessageCase& c = GetParam();
  Parsed parsed = parse_message(c.text, kToken);
  EXPECT_EQ(parsed.kind, c.kind);
  // Cases with an empty problem check only the kind.
  if (!c.problem.empty()) {
    EXPECT_NE(parsed.problem.find(c.problem), std::string::npos) << parsed.problem;
  }
}

// The token field as JSON text, spliced into the messages so each case can include it or leave it
// out.
const std::string tok = std::string("\"token\":\"") + kToken + "\"";

// Messages with no valid token, no JSON object or no numeric id are ignored, while ones with a
// token and an id but no command or non-object args are invalid; null or absent args still make a
// request.
INSTANTIATE_TEST_SUITE_P(
    Messages, ParseMessage,
    testing::Values(
        MessageCase{"request", "{" + tok + ",\"id\":1,\"cmd\":\"get_task\",\"args\":{}}", Parsed::Kind::request, ""},
        MessageCase{"null_args", "{" + tok + ",\"id\":2,\"cmd\":\"get_task\",\"args\":null}", Parsed::Kind::request, ""},
        MessageCase{"no_args", "{" + tok + ",\"id\":2,\"cmd\":\"get_task\"}", Parsed::Kind::request, ""},
        MessageCase{"no_token", "{\"id\":1,\"cmd\":\"get_task\",\"args\":{}}", Parsed::Kind::ignored, "token"},
        MessageCase{"wrong_token", "{\"token\":\"guess\",\"id\":1,\"cmd\":\"get_task\"}", Parsed::Kind::ignored, "token"},
        MessageCase{"token_not_text", "{\"token\":1,\"id\":1,\"cmd\":\"get_task\"}", Parsed::Kind::ignored, "token"},
        MessageCase{"not_json", "{id:1", Parsed::Kind::ignored, "JSON"},
        MessageCase{"array", "[1,2]", Parsed::Kind::ignored, "JSON"},
        MessageCase{"no_id", "{" + tok + ",\"cmd\":\"get_task\"}", Parsed::Kind::ignored, "id"},
        MessageCase{"text_id", "{" + tok + ",\"id\":\"1\",\"cmd\":\"get_task\"}", Parsed::Kind::ignored, "id"},
        MessageCase{"no_cmd", "{" + tok + ",\"id\":3}", Parsed::Kind::invalid, "missing command name"},
        MessageCase{"args_array", "{" + tok + ",\"id\":4,\"cmd\":\"x\",\"args\":[1]}", Parsed::Kind::invalid,
                    "expected an object"}),
    [](const testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

TEST(ParseMessage, KeepsTheRequestParts) {
  Parsed parsed = parse_message("{" + tok + ",\"id\":7,\"cmd\":\"probe_media\",\"args\":{\"path\":\"/a b.mp4\"}}", kToken);
  ASSERT_EQ(parsed.kind, Parsed::Kind::request);
  EXPECT_EQ(parsed.request.id, 7);
  EXPECT_EQ(parsed.request.cmd, "probe_media");
  EXPECT_EQ(parsed.request.args, (Json{{"path", "/a b.mp4"}}));
  // Even a message that is not a request keeps the id it was sent with.
  Parsed bad = parse_message("{" + tok + ",\"id\":8}", kToken);
  EXPECT_EQ(bad.id, 8);
}

// An empty expected token refuses even a message whose own token is also empty.
TEST(ParseMessage, AnEmptyExpectedTokenRefusesEverything) {
  EXPECT_EQ(parse_message("{\"token\":\"\",\"id\":1,\"cmd\":\"get_task\"}", "").kind, Parsed::Kind::ignored);
}

TEST(Scripts, ReplyAndEventAreAsciiScriptsThatCannotBreakOut) {
  std::string reply = reply_script(5, true, Json{{"path", "/片/\u2028</script>"}});
  // rfind from position 0 is a prefix test; the script first checks that window.__TOVALIN__
  // exists, so it does nothing on a page without it.
  EXPECT_EQ(reply.rfind("window.__TOVALIN__&&window.__TOVALIN__.__reply({", 0), 0u);
  EXPECT_NE(reply.find("\"id\":5"), std::string::npos);
  EXPECT_NE(reply.find("\"ok\":true"), std::string::npos);
  EXPECT_NE(reply.find("\\u7247"), std::string::npos);
  EXPECT_NE(reply.find("\\u2028"), std::string::npos);
  for (char c : reply) EXPECT_LT(static_cast<unsigned char>(c), 0x80);

  // A failed reply puts its text under error and has no value field.
  std::string failed = reply_script(6, false, "no such plan");
  EXPECT_NE(failed.find("\"error\":\"no such plan\""), std::string::npos);
  EXPECT_EQ(failed.find("\"value\""), std::string::npos);

  std::string event = event_script("task://updated", Json{{"progress", 0.5}});
  // The event script is compared whole: the event name as a JSON string, then the payload as
  // compact JSON.
  EXPECT_EQ(event, "window.__TOVALIN__&&window.__TOVALIN__.__event(\"task://updated\",{\"progress\":0.5});");
  // Invalid UTF-8 is replaced, not thrown on.
  EXPECT_NO_THROW(to_script_json(Json(std::string("a\xff" "b"))));
}

TEST(Scripts, TheUserScriptCarriesItsTokenAndStaysInTheTopFrame) {
  std::string token = new_token();
  // A token is 32 characters, and two calls give different tokens.
  EXPECT_EQ(token.size(), 32u);
  EXPECT_NE(token, new_token());
  std::string script = user_script(token);
  // The token is written into the script as a string constant, the script compares window.top with
  // window, and no @TOKEN@ placeholder is left.
  EXPECT_NE(script.find("const token = \"" + token + "\";"), std::string::npos);
  EXPECT_NE(script.find("window.top !== window"), std::string::npos);
  EXPECT_EQ(script.find("@TOKEN@"), std::string::npos);
}

// The value the script gives to window.__TOVALIN__.initial, read back as JSON.
Json initial_in(const std::string& script) {
  // Takes the text after this marker up to the first semicolon and newline and parses it as JSON;
  // a script without the marker gives the string missing, which never equals an object.
  const std::string start = "const initial = ";
  auto from = script.find(start);
  if (from == std::string::npos) return "missing";
  from += start.size();
  auto to = script.find(";\n", from);
  return Json::parse(script.substr(from, to - from));
}

TEST(Scripts, TheUserScriptCarriesTheInitialDataAsOneJsonLiteral) {
  const Json settings = {{"settings", {{"ok", true},
                                       {"value", {{"version", 1}, {"locale", "zh-CN"},
                                                  // Quotes, a line separator and a script end
                                                  // stay inside the literal.
                                                  {"outputDirectory", "/m/\"a\"\u2028</script>/视频"}}}}}};
  const Json failure = {{"settings", {{"ok", false}, {"error", "settings.json: unexpected end"}}}};
  // Pairs of given initial data and what the page must see: objects pass through unchanged, while
  // an array or a string becomes an empty object.
  const std::vector<std::pair<Json, Json>> cases = {
      {settings, settings},
      {failure, failure},
      {Json::object(), Json::object()},
      {Json::array({1, 2}), Json::object()},  // not an object: nothing handed over
      {Json("zh-CN"), Json::object()},
  };
  for (const auto& [given, seen] : cases) {
    std::string script = user_script(new_token(), given);
    EXPECT_EQ(initial_in(script), seen) << given.dump();
    // The @INITIAL@ placeholder must be replaced in every case.
    EXPECT_EQ(script.find("@INITIAL@"), std::string::npos);
    // ASCII only, so no character can end the literal or the line.
    for (unsigned char c : script) EXPECT_LT(c, 0x80) << given.dump();
  }
  // Without initial data the page finds an empty object.
  EXPECT_EQ(initial_in(user_script(new_token())), Json::object());
}

TEST(Origins, AreSchemeHostAndPortInLowerCase) {
  // Origins keep scheme, host and port in lower case, drop user info, path, query and fragment,
  // and are empty for about, file and data addresses, a malformed port or empty input.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tovalin://app/index.html", "tovalin://app"},
      {"TOVALIN://APP/", "tovalin://app"},
      {"tovalin://app", "tovalin://app"},
      {"http://localhost:1420/x?y#z", "http://localhost:1420"},
      {"http://user@localhost:1420/", "http://localhost:1420"},
      {"http://[::1]:1420/", "http://[::1]:1420"},
      {"about:blank", ""},
      {"file:///etc/passwd", ""},
      {"data:text/html,hi", ""},
      {"http://localhost:14x0/", ""},
      {"", ""},
  };
  for (const auto& [uri, origin] : cases) EXPECT_EQ(origin_of(uri), origin) << uri;
}

TEST(Origins, OnlyTheListedOnesAreAllowed) {
  const std::vector<std::string> allowed = {"tovalin://app"};
  EXPECT_TRUE(is_allowed("tovalin://app/index.html", allowed));
  // Matching is by whole origin, so a host that merely begins with app is refused.
  EXPECT_FALSE(is_allowed("tovalin://app.evil/index.html", allowed));
  EXPECT_FALSE(is_allowed("tovalin://other/", allowed));
  EXPECT_FALSE(is_allowed("https://app/", allowed));
  EXPECT_FALSE(is_allowed("about:blank", allowed));
}

TEST(Policy, AllowsOnlyTheOwnOriginAndNoFrames) {
  std::string csp = content_security_policy();
  for (const char* part : {"default-src 'self'", "script-src 'self'", "frame-src 'none'", "object-src 'none'",
                           "frame-ancestors 'none'", "base-uri 'none'"}) {
    EXPECT_NE(csp.find(part), std::string::npos) << part;
  }
  // Absence checks: no eval permission, script-src not followed by unsafe-inline, and no wildcard
  // anywhere in the policy.
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
  EXPECT_EQ(csp.find("script-src 'self' 'unsafe-inline'"), std::string::npos);
  EXPECT_EQ(csp.find('*'), std::string::npos);
}

}  // namespace
}  // namespace tovalin::shell::protocol
