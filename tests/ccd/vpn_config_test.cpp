// The profile fetch and the routes push against the gateway double.
#include "ccd/vpn_config.h"
#include "vpn/profile_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway_client_fixture.h"
#include "lib/connection_log.h"
#include "util/json.h"
#include "web_apps/web_apps_state.h"

namespace pallacor::ccd {
namespace {

using peers::ScriptedAnswer;
using testing::kAccessToken;

// The two 401 cases for a skewed clock depend on this challenge: with it, "off_by=-12s" in the
// detail gives ccd.clock_ahead: 12. The 401 cases without it expect a token error.
const char* const kDpopChallenge = "DPoP algs=\"ES256\", error=\"invalid_dpop_proof\"";

class VpnConfigTest : public testing::GatewayClientTest {
 protected:
  // The web apps state is reached through free functions and outlives a fixture, so it is emptied
  // here. Otherwise a snapshot could still hold what an earlier test pushed.
  VpnConfigTest() : client_(client()) { web_apps::clear_web_apps(); }

  // What the connect sequence hands on: the fetched profile, prepared.
  Expected<std::string> fetch(const CcdClient& c) {
    // A refused fetch returns its error unchanged and never reaches prepare_profile, so the codes
    // compared in the refusal tests come straight from fetch_vpn_config.
    auto raw = run(fetch_vpn_config(c, kAccessToken, "DPoP"));
    if (!raw) return raw;
    return vpn::prepare_profile(*raw);
  }
  Expected<std::string> fetch() { return fetch(*client_); }
  Expected<void> push(const CcdClient& c) { return run(push_ccd_routes(c, kAccessToken, "DPoP")); }
  Expected<void> push() { return push(*client_); }

  // Gives "none" when nothing is recorded under the key, so a missing record shows up as a plain
  // text mismatch instead of a read of an empty value.
  static std::string latest(std::string_view key) {
    auto v = lib::connection_log().get_latest(key);
    return v ? util::to_text(*v) : "none";
  }

  std::unique_ptr<CcdClient> client_;
};

// Folds success and failure into one string, so a table needs a single expected value per case.
// The "ok: " prefix keeps a profile that was wrongly accepted from looking like an error code.
std::string error_of(const Expected<std::string>& r) { return r ? "ok: " + *r : r.error(); }
std::string error_of(const Expected<void>& r) { return r ? "ok" : r.error(); }

TEST_F(VpnConfigTest, ProfileAnswersAndRefusalsGiveTheirCodes) {
  struct Case {
    const char* what;
    ScriptedAnswer answer;
    std::string result;
    std::vector<std::string> warnings;
  };
  // Under 403 an object's reason decides: device_limit has its own code, while the unknown "quota"
  // is carried behind ccd.cert_refused. Of the two plain texts only "Device revoked" has a code;
  // the other falls back to the status line. The 429 and 500 cases carry the same device_limit
  // body to show that the status settles them without it. The warning holds the detail as JSON for
  // an object, bare for a text, and null when the body is not JSON.
  const Case cases[] = {
      {"403 with an object reason",
       answer(403, R"({"detail":{"reason":"device_limit"}})"),
       "ccd.device_limit",
       {R"([ccd] /api/config refused: {"reason":"device_limit"})"}},
      {"403 with an unknown reason",
       answer(403, R"({"detail":{"reason":"quota"}})"),
       "ccd.cert_refused: quota",
       {R"([ccd] /api/config refused: {"reason":"quota"})"}},
      {"403 revoked text",
       answer(403, R"({"detail":"Device revoked"})"),
       "ccd.device_revoked",
       {"[ccd] /api/config refused: Device revoked"}},
      {"403 other text",
       answer(403, R"({"detail":"forbidden"})"),
       "ccd.config_failed: 403 Forbidden",
       {"[ccd] /api/config refused: forbidden"}},
      {"403 not JSON",
       answer(403, "<html>no</html>"),
       "ccd.config_failed: 403 Forbidden",
       {"[ccd] /api/config refused: null"}},
      {"429 decided before the body", answer(429, R"({"detail":{"reason":"device_limit"}})"), "ccd.rate_limited", {}},
      {"401 clock ahead",
       answer(401, R"({"detail":"proof iat off_by=-12s"})", {{"WWW-Authenticate", kDpopChallenge}}),
       "ccd.clock_ahead: 12",
       {"[ccd] DPoP proof rejected: proof iat off_by=-12s"}},
      {"401 two challenge lines, matched by the second",
       answer(401, R"({"detail":"off_by=30s"})",
              {{"WWW-Authenticate", "Bearer realm=\"x\""}, {"WWW-Authenticate", kDpopChallenge}}),
       "ccd.clock_behind: 30",
       {"[ccd] DPoP proof rejected: off_by=30s"}},
      {"401 without challenge", answer(401, R"({"detail":"expired"})"), "auth.token_expired", {}},
      {"302 not followed",
       answer(302, "", {{"Location", "https://gateway.test/elsewhere"}}),
       "ccd.config_failed: 302 Found",
       {}},
      {"500",
       answer(500, R"({"detail":{"reason":"device_limit"}})"),
       "ccd.config_failed: 500 Internal Server Error",
       {}},
      {"599 has no reason phrase", answer(599, "odd"), "ccd.config_failed: 599 <unknown status code>", {}},
      {"2xx without config", answer(200, R"({"ok":true})"), "ccd.config_invalid", {}},
      {"2xx not ok", answer(200, R"({"ok":false,"config":"client"})"), "ccd.config_invalid", {}},
  };
  // One answer is queued for one fetch, and the captured log is emptied in between, so the
  // warnings compared belong to this case alone. EXPECT lets the remaining cases run after a
  // mismatch.
  for (const auto& c : cases) {
    gateway_.enqueue("GET", "/api/config", c.answer);
    capture_.clear();
    EXPECT_EQ(error_of(fetch()), c.result) << c.what;
    EXPECT_EQ(ccd_lines(spdlog::level::warn), c.warnings) << c.what;
  }
  // The 302 case names this path in its Location header; a client that followed redirects would
  // have left a request here.
  EXPECT_TRUE(gateway_.requests_to("/elsewhere").empty());
}

TEST_F(VpnConfigTest, UndecodableProfileAnswerCarriesTheReadersMessage) {
  // The bodies fail in three ways: no JSON at all, a text where ok must be a boolean, and a second
  // document after the first. Each adds the reader's message after the code, unlike a decodable
  // answer without a usable config, which gives the bare ccd.config_invalid.
  for (const char* body : {"not json", R"({"ok":"yes","config":"client"})", R"({"ok":true} {"ok":true})"}) {
    gateway_.enqueue("GET", "/api/config", answer(200, body));
    auto r = fetch();
    ASSERT_FALSE(r) << body;
    EXPECT_TRUE(r.error().starts_with("ccd.config_invalid: ")) << body << " -> " << r.error();
  }
}

TEST_F(VpnConfigTest, ProfileComesBackFilteredAndItsTlsCryptKindIsRecorded) {
  struct Case {
    std::string profile;
    std::string filtered;
    std::string recorded;
  };
  // The first profile shows three changes at once: CRLF becomes LF, persist-key is dropped and the
  // final line break goes. The kind recorded is v2 for the inline tls-crypt-v2 block, v1 for the
  // tls-crypt line and null when the profile has neither.
  const Case cases[] = {
      {"client\r\npersist-key\r\n<tls-crypt-v2>\r\nkey\r\n</tls-crypt-v2>\r\n",
       "client\n<tls-crypt-v2>\nkey\n</tls-crypt-v2>", R"({"tlsCrypt":"v2"})"},
      {"client\ntls-crypt ta.key\nresolv-retry infinite\n", "client\ntls-crypt ta.key", R"({"tlsCrypt":"v1"})"},
      {"client\nremote vpn.example 1194\n", "client\nremote vpn.example 1194", R"({"tlsCrypt":null})"},
  };
  for (const auto& c : cases) {
    gateway_.set_profile(c.profile);
    capture_.clear();
    auto r = fetch();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.filtered);
    EXPECT_EQ(latest("profile"), c.recorded);
    EXPECT_EQ(ccd_lines(spdlog::level::info),
              (std::vector<std::string>{"[ccd] Fetching VPN config from https://gateway.test/api/config",
                                        "[ccd] VPN config received (in-memory only)"}));
  }
  const auto request = gateway_.requests_to("/api/config").back();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.header("Authorization"), "DPoP at-1");
  EXPECT_EQ(request.dpop_error, "") << "the proof is bound to the endpoint's own URL";
}

TEST_F(VpnConfigTest, FailedProfileFetchKeepsTheEarlierRecord) {
  // The directive with a file name counts as v2 just like the inline block. This first fetch
  // leaves the record that the refused one below must not overwrite.
  gateway_.set_profile("tls-crypt-v2 client.key\n");
  ASSERT_TRUE(fetch());
  gateway_.enqueue("GET", "/api/config", answer(200, R"({"ok":false})"));
  EXPECT_FALSE(fetch());
  EXPECT_EQ(latest("profile"), R"({"tlsCrypt":"v2"})");
}

TEST_F(VpnConfigTest, CallsThatNeverReachTheGateway) {
  // Without a config URL the call ends with its own code, not with the transport failure that the
  // plain http client gives.
  auto no_endpoint = client(std::nullopt);
  EXPECT_EQ(error_of(fetch(*no_endpoint)), "ccd.no_config_endpoint");

  // Plain http is refused by the client itself, as a transport failure.
  auto plain = client("http://gateway.test/api/config", "http://gateway.test/api/ccd");
  // Only the prefix is compared, because the text after it is the transport's own wording.
  auto r = fetch(*plain);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("ccd.unreachable: ")) << r.error();
  auto p = push(*plain);
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().starts_with("ccd.unreachable: ")) << p.error();

  // A proof that cannot be signed ends the call with the signer's error.
  auto unsigned_client =
      client(peers::GatewayDouble::url("/api/config"), peers::GatewayDouble::url("/api/ccd"),
             [](std::string_view, std::string_view, std::string_view, std::string_view) -> Expected<AuthHeaders> {
               // This text has to come back exactly as it is from both calls; a wrapping code such
               // as ccd.unreachable would hide that the signer failed.
               return unexpected("auth.dpop_proof_failed: no key");
             });
  EXPECT_EQ(error_of(fetch(*unsigned_client)), "auth.dpop_proof_failed: no key");
  EXPECT_EQ(error_of(push(*unsigned_client)), "auth.dpop_proof_failed: no key");

  // Covers all the calls above: each one ended before a request reached the double.
  EXPECT_TRUE(gateway_.requests().empty());
}

// Three calls on one client must show three connections. A connection kept open and reused would
// still give three requests but a lower connection count.
TEST_F(VpnConfigTest, EveryCallOpensItsOwnConnection) {
  ASSERT_TRUE(fetch());
  ASSERT_TRUE(push());
  ASSERT_TRUE(fetch());
  EXPECT_EQ(gateway_.requests().size(), 3u);
  EXPECT_EQ(gateway_.connection_count(), 3u);
}

TEST_F(VpnConfigTest, RoutesAnswerSetsWebAppsAndIsRecorded) {
  // Nothing is queued, so the double's standard routes answer is what gets applied and recorded.
  ASSERT_TRUE(push());

  const auto request = gateway_.requests_to("/api/ccd").at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.body, "");
  // The POST has an empty body, so it must not announce a content type either.
  EXPECT_FALSE(request.header("Content-Type"));
  EXPECT_EQ(request.header("Authorization"), "DPoP at-1");
  EXPECT_EQ(request.dpop_error, "");

  const auto apps = web_apps::web_apps_snapshot();
  ASSERT_EQ(apps.apps.size(), 1u);
  EXPECT_EQ(apps.apps[0], (web_apps::WebApp{0, "Wiki", "https://wiki.corp.example/", "wiki.corp.example"}));
  EXPECT_EQ(apps.dns, "10.20.0.53");
  EXPECT_EQ(apps.split_domains, std::vector<std::string>{"corp.example"});
  // The record keeps five members in alphabetical order; the web app checked above is not among
  // them.
  EXPECT_EQ(latest("last_ccd"),
            R"({"cn":"alice","dns":"10.20.0.53","routes":["10.20.0.0/16"],"split_domains":["corp.example"],)"
            R"("tenant":"acme"})");
}

TEST_F(VpnConfigTest, RoutesAnswerThatIsNoJsonChangesNothing) {
  // Fills the state and the record first, so that a later push which cleared either of them would
  // be noticed.
  ASSERT_TRUE(push());
  const auto before = web_apps::web_apps_snapshot();
  const auto recorded = latest("last_ccd");

  // A success status is enough for the push to succeed. An empty body, a 204 and an HTML page
  // merely leave nothing to apply.
  for (auto a : {answer(200, ""), answer(204, ""), answer(200, "<html>ok</html>")}) {
    gateway_.enqueue("POST", "/api/ccd", a);
    EXPECT_EQ(error_of(push()), "ok");
    EXPECT_EQ(web_apps::web_apps_snapshot(), before);
    EXPECT_EQ(latest("last_ccd"), recorded);
  }
}

TEST_F(VpnConfigTest, RoutesAnswerReplacesTheStateWholeAndRecordsMissingMembersAsNull) {
  ASSERT_TRUE(push());
  gateway_.enqueue("POST", "/api/ccd", answer(200, R"({"tenant":"acme","routes":[]})"));
  ASSERT_TRUE(push());
  // The second answer has no apps, dns or split domains. The Wiki entry and the DNS server from
  // the first push must be gone, not merged with the new answer.
  EXPECT_EQ(web_apps::web_apps_snapshot(), web_apps::WebAppsConfig{});
  // Absent members are written as null, while the empty routes array that was sent stays an array.
  EXPECT_EQ(latest("last_ccd"), R"({"cn":null,"dns":null,"routes":[],"split_domains":null,"tenant":"acme"})");
}

TEST_F(VpnConfigTest, RoutesRefusalsGiveTheStatusAndKeepTheState) {
  ASSERT_TRUE(push());
  const auto before = web_apps::web_apps_snapshot();
  const auto recorded = latest("last_ccd");

  struct Case {
    ScriptedAnswer answer;
    std::string result;
  };
  // Without a challenge the detail text picks the token error: "Invalid token" gives
  // auth.token_rejected here, where "expired" gives auth.token_expired for the profile fetch. With
  // the challenge the push reads the clock offset just as the fetch does.
  const Case cases[] = {
      {answer(302, "", {{"Location", "https://gateway.test/elsewhere"}}), "ccd.routes_failed: 302 Found"},
      {answer(404, R"({"detail":"Not Found"})"), "ccd.routes_failed: 404 Not Found"},
      {answer(599, ""), "ccd.routes_failed: 599 <unknown status code>"},
      {answer(401, R"({"detail":"Invalid token"})"), "auth.token_rejected"},
      {answer(401, R"({"detail":"proof iat off_by=-12s"})", {{"WWW-Authenticate", kDpopChallenge}}),
       "ccd.clock_ahead: 12"},
  };
  for (const auto& c : cases) {
    gateway_.enqueue("POST", "/api/ccd", c.answer);
    EXPECT_EQ(error_of(push()), c.result);
  }
  // Compared once after the loop, so a change made by any of the refusals would show here.
  EXPECT_EQ(web_apps::web_apps_snapshot(), before);
  EXPECT_EQ(latest("last_ccd"), recorded);
  EXPECT_TRUE(gateway_.requests_to("/elsewhere").empty());
}

TEST_F(VpnConfigTest, RoutesFailureLogsOnlyTheStartOfTheBodyWithAddressesMasked) {
  std::string body = "user alice.example@corp.example has no routes; ";
  while (body.size() < 1000) body += "x";
  gateway_.enqueue("POST", "/api/ccd", answer(500, body));
  capture_.clear();

  EXPECT_EQ(error_of(push()), "ccd.routes_failed: 500 Internal Server Error");
  std::string expected = "user a***@corp.example has no routes; ";
  // The cut at 200 characters is made on the unmasked body. Its opening text is 47 characters
  // long, which leaves 153 of the x's; masking then shortens the address, so the logged part ends
  // up at 191 characters.
  expected += std::string(200 - std::string("user alice.example@corp.example has no routes; ").size(), 'x');
  EXPECT_EQ(ccd_lines(spdlog::level::warn),
            std::vector<std::string>{"[ccd] /api/ccd 500 Internal Server Error: " + expected});
}

}  // namespace
}  // namespace pallacor::ccd
