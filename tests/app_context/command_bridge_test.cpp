/*
 * Follows a message from the page through the bridge: it is parsed, its origin and name are
 * checked, and it goes to the host window, the event subscriptions or the command dispatcher, with
 * the answer sent back under the call's id. The fixture replaces the window, the dispatcher and
 * the reply channel with recorders, so a test sees both what was reached and what was answered.
 * The later tests cover the pieces alone: the parser, the asset responses and the script text that
 * carries replies and events into the page.
 */
#include "app_context/command_bridge.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace pallacor::app_context {
namespace {

struct Reply {
  std::int64_t id;
  bool ok;
  // Raw JSON text, so a string carries its own quotes: "\"en\"" stands for the page's "en".
  std::string json;
  friend bool operator==(const Reply&, const Reply&) = default;
};

struct FakeHost final : HostOperations {
  std::vector<std::string> ops;
  void close_window() override { ops.push_back("close"); }
  void minimize_window() override { ops.push_back("minimize"); }
  void start_dragging() override { ops.push_back("drag"); }
  void toggle_maximize() override { ops.push_back("maximize"); }
};

// The bridge is declared last because its callbacks write to the vectors and it drives the host:
// members are built in order and destroyed in reverse, so these exist before it and outlast it.
struct BridgeTest : ::testing::Test {
  AppContext context = build_app_context(AssetProvider::embedded());
  FakeHost host;
  std::vector<Reply> replies;
  std::vector<std::string> dispatched;
  CommandBridge bridge{context,
                       [this](const commands::CommandCall& call) {
                         // Returning false says that the name is unknown, and the bridge then
                         // answers with the "not found" error itself.
                         if (call.name() != "get_locale") return false;
                         dispatched.push_back(call.name() + " " + call.args_json());
                         call.resolve("\"en\"");
                         call.resolve("\"twice\"");  // a second answer never reaches the page
                         return true;
                       },
                       host,
                       [this](std::int64_t id, bool ok, std::string json) {
                         replies.push_back({id, ok, std::move(json)});
                       }};
  void send(std::string_view text, std::string_view uri = "pallacor://localhost/index.html") {
    bridge.on_message(text, uri, "main");
  }
};

// Command names match exactly: "get_Locale" misses "get_locale" by one capital letter. The
// dispatcher resolves twice, yet a single reply for id 1 is expected.
TEST_F(BridgeTest, CommandsGoToTheDispatcherAndUnknownNamesAreAnsweredByTheShell) {
  send(R"({"id":1,"cmd":"get_locale","args":{"x":1}})");
  send(R"({"id":2,"cmd":"get_Locale"})");
  EXPECT_EQ(dispatched, std::vector<std::string>{R"(get_locale {"x":1})"});
  EXPECT_EQ(replies, (std::vector<Reply>{{1, true, "\"en\""}, {2, false, "\"command get_Locale not found\""}}));
}

TEST_F(BridgeTest, HostOperationsOutsideTheAccessListAreRefusedAndReachNoWindow) {
  send(R"({"id":3,"cmd":"plugin:window|set_size","args":{"width":1,"height":1}})");
  send(R"({"id":4,"cmd":"plugin:updater|download_and_install"})");
  send(R"({"id":5,"cmd":"plugin:window|minimize"})");
  // A refused call gets an error reply and must leave no trace at the host, so just the permitted
  // minimize is recorded.
  EXPECT_EQ(host.ops, std::vector<std::string>{"minimize"});
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0], (Reply{3, false, "\"plugin:window|set_size not allowed\""}));
  EXPECT_FALSE(replies[1].ok);
  EXPECT_EQ(replies[2], (Reply{5, true, "null"}));
}

TEST_F(BridgeTest, APageThatIsNotOursReachesNothing) {
  send(R"({"id":6,"cmd":"get_locale"})", "https://evil.example/");
  // The scheme is right here but the host is not, so a check of the scheme alone would let this
  // call through.
  send(R"({"id":7,"cmd":"plugin:window|close"})", "pallacor://other/index.html");
  EXPECT_TRUE(dispatched.empty());
  EXPECT_TRUE(host.ops.empty());
  // Refused calls are still answered, so the page's pending calls do not hang.
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_FALSE(replies[0].ok);
  EXPECT_FALSE(replies[1].ok);
}

TEST_F(BridgeTest, ListenAndUnlistenDecideWhichEventsAreSent) {
  EXPECT_FALSE(bridge.listens("flow:vpn"));
  send(R"({"id":8,"cmd":"plugin:event|listen","args":{"event":"flow:vpn"}})");
  EXPECT_TRUE(bridge.listens("flow:vpn"));
  send(R"({"id":9,"cmd":"plugin:event|unlisten","args":{"event":"flow:vpn"}})");
  EXPECT_FALSE(bridge.listens("flow:vpn"));
  // Without an event name there is nothing to subscribe to, and the call fails.
  send(R"({"id":10,"cmd":"plugin:event|listen","args":{}})");
  EXPECT_FALSE(replies.back().ok);
}

TEST_F(BridgeTest, AMalformedCallIsAnsweredWhenItsIdCanBeRead) {
  // 5,000 nested arrays make the message unacceptable. The id stands before them in call 11 and
  // after them in call 12, and has to be found in both.
  const std::string deep = std::string(5'000, '[') + std::string(5'000, ']');
  send(R"({"id":11,"cmd":"get_locale","args":{"x":)" + deep + "}}");
  send(R"({"args":{"x":)" + deep + R"(},"cmd":"get_locale","id":12})");
  send(R"({"id":13,"cmd":"get_locale","args":[1]})");
  // The text breaks off after "cmd", but the id was complete by then, so the caller gets its
  // error.
  send(R"({"id":14,"cmd":)");
  send(R"({"args":{"id":15},"cmd":"get_locale"})");  // no id of the call itself
  send(R"({"id":"16","cmd":"get_locale"})");
  EXPECT_TRUE(dispatched.empty());
  const std::string error = "\"malformed message\"";
  // Six messages give four replies. The last two have no usable id, one being nested inside "args"
  // and the other a string, so there is no call to answer.
  EXPECT_EQ(replies, (std::vector<Reply>{{11, false, error}, {12, false, error}, {13, false, error}, {14, false, error}}));
}

TEST(BridgeMessages, MalformedMessagesAreDropped) {
  using namespace std::string_view_literals;
  // The sv literals keep the full length, including the zero byte before "junk". As a plain C
  // string that text would end at the zero byte and look like a valid message.
  for (std::string_view text :
       {""sv, "[]"sv, "{}"sv, "{\"id\":1,\"cmd\":\"x\"}\0junk"sv, R"({"id":"1","cmd":"x"})"sv,
        R"({"id":1.5,"cmd":"x"})"sv, R"({"id":1,"cmd":2})"sv, R"({"id":1,"cmd":"x","args":[1]})"sv, "{\"id\":1,"sv,
        // Beyond a signed 64-bit id: refused, never answered as another id.
        R"({"id":9223372036854775808,"cmd":"x"})"sv, R"({"id":18446744073709551615,"cmd":"x"})"sv}) {
    EXPECT_FALSE(parse_bridge_message(text).has_value()) << text;
  }
  const auto ok = parse_bridge_message(R"({"id":1,"cmd":"x","args":null})");
  ASSERT_TRUE(ok.has_value());
  // A null "args" is turned into an object, so handlers need not deal with null.
  EXPECT_TRUE(ok->args.is_object());
  // Both ends of the signed 64-bit range are still valid ids; 9223372036854775808, one above the
  // upper end, is refused in the list above.
  for (const auto& [text, id] : {std::pair{R"({"id":9223372036854775807,"cmd":"x"})"sv, INT64_MAX},
                                 std::pair{R"({"id":-9223372036854775808,"cmd":"x"})"sv, INT64_MIN}}) {
    const auto edge = parse_bridge_message(text);
    ASSERT_TRUE(edge.has_value()) << text;
    EXPECT_EQ(edge->id, id) << text;
  }
}

TEST(ServeAsset, EveryServedFileCarriesThePolicyAndUnknownKeysAreNotFound) {
  const auto context = build_app_context(AssetProvider::embedded());
  const std::string csp = context.csp_for("/index.html");
  for (const auto& [key, bytes] : context.assets->list()) {
    // Keys start with a slash, so appending one to the scheme and host gives a full address.
    const auto r = serve_asset(context, "pallacor://localhost" + key);
    EXPECT_EQ(r.status, 200) << key;
    EXPECT_EQ(r.content_security_policy, csp) << key;
    EXPECT_EQ(r.body, bytes) << key;
  }
  // The bare root serves the start page, and the next line shows that query and fragment play no
  // part in the lookup. A path that would be found under the app's own scheme is not found under
  // https.
  EXPECT_EQ(serve_asset(context, "pallacor://localhost/").content_type, "text/html; charset=utf-8");
  EXPECT_EQ(serve_asset(context, "pallacor://localhost/index.html?x#y").status, 200);
  EXPECT_EQ(serve_asset(context, "pallacor://localhost/missing.js").status, 404);
  EXPECT_EQ(serve_asset(context, "https://localhost/index.html").status, 404);
}

TEST(BridgeScripts, RepliesAndEventsAreCallsIntoThePage) {
  EXPECT_EQ(CommandBridge::reply_script(4, false, "\"x\""), "window.__PALLACOR_IPC__.reply(4,false,\"x\")");
  // An event without a payload is sent as null, because an empty argument would make the script
  // invalid.
  EXPECT_EQ(CommandBridge::event_script("flow:auth", ""), "window.__PALLACOR_IPC__.emit(\"flow:auth\",null)");
}

// Only JSON this side wrote reaches the script: a raw text that would close
// the call and run code of its own fails the call instead, and the line
// separators are escaped.
TEST(BridgeScripts, OnlyJsonThisSideWroteReachesThePage) {
  // The bad text is replaced by an error and the flag turns from true to false, while id 5 is
  // kept, so the waiting call in the page still ends.
  EXPECT_EQ(CommandBridge::reply_script(5, true, "1);alert(document.cookie);(1"),
            "window.__PALLACOR_IPC__.reply(5,false,\"invalid reply: not JSON\")");
  // A valid beginning is not enough: the text has to be JSON through to its end.
  EXPECT_EQ(CommandBridge::reply_script(6, true, "{\"a\":1} ; evil()"),
            "window.__PALLACOR_IPC__.reply(6,false,\"invalid reply: not JSON\")");
  // The spaces are gone because the value is written out anew after parsing rather than copied.
  EXPECT_EQ(CommandBridge::reply_script(7, true, " { \"a\" : [1, \"b\"] } "),
            "window.__PALLACOR_IPC__.reply(7,true,{\"a\":[1,\"b\"]})");
  // JSON permits these two separators unescaped in strings, but older JavaScript engines treat
  // them as line ends, which would break the script.
  EXPECT_EQ(CommandBridge::reply_script(8, true, "\"line\u2028para\u2029end\""),
            "window.__PALLACOR_IPC__.reply(8,true,\"line\\u2028para\\u2029end\")");
  // An event has no failure flag to set, so a payload that is not JSON becomes null and the event
  // is still delivered.
  EXPECT_EQ(CommandBridge::event_script("flow:vpn", "}); evil(); ({"),
            "window.__PALLACOR_IPC__.emit(\"flow:vpn\",null)");
  // The event name goes into the script as well and is escaped in the same way as the payload.
  EXPECT_EQ(CommandBridge::event_script("a\u2028b", "{\"s\":\"\u2029\"}"),
            "window.__PALLACOR_IPC__.emit(\"a\\u2028b\",{\"s\":\"\\u2029\"})");
}

}  // namespace
}  // namespace pallacor::app_context
