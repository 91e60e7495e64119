// The workplace listing and download calls against the gateway double.
#include "ccd/rdp_files.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gateway_client_fixture.h"

namespace pallacor::ccd {
namespace {

using peers::ScriptedAnswer;

const std::string kConfigEndpoint = "https://gateway.test/api/config?tenant=acme";

ScriptedAnswer json(int status, std::string body) { return ScriptedAnswer{status, {}, std::move(body)}; }

ScriptedAnswer file_of(std::size_t size, bool chunked, std::size_t chunk_size = 4096) {
  ScriptedAnswer a{200, {}, std::string(size, 'x'), "application/x-rdp"};
  a.chunked = chunked;
  a.chunk_size = chunk_size;
  return a;
}

// One listing or download result as a line: the error text, "no listing",
// or a short description of what arrived.
std::string describe(const Expected<std::optional<WireList>>& r) {
  if (!r) return r.error();
  if (!*r) return "no listing";
  const auto& l = **r;
  return "listing ok=" + std::string(!l.ok ? "absent" : (*l.ok ? "true" : "false")) +
         " tenants=" + std::to_string(l.tenants.size()) + " files=" + std::to_string(l.files.size());
}
std::string describe(const Expected<RdpDownload>& r) {
  if (!r) return r.error();
  return std::to_string(r->bytes.size()) + " bytes, sha " + r->sha256.value_or("absent");
}

// The double's client whose header source records what each proof was made
// for and can be made to fail.
class RdpFilesTest : public testing::GatewayClientTest {
 protected:
  std::unique_ptr<CcdClient> client(std::optional<std::string> config_endpoint = kConfigEndpoint) {
    auto source = [this, real = testing::test_auth_headers()](std::string_view method, std::string_view url,
                                                              std::string_view token,
                                                              std::string_view scheme) -> Expected<AuthHeaders> {
      {
        std::lock_guard lock(mu_);
        proof_targets_.push_back(std::string(method) + " " + std::string(url));
        if (proof_error_) return unexpected(*proof_error_);
      }
      return real(method, url, token, scheme);
    };
    return GatewayClientTest::client(std::move(config_endpoint), peers::GatewayDouble::url("/api/ccd"), source);
  }

  Expected<std::optional<WireList>> list(const CcdClient& c) {
    return run(list_rdp_files(c, testing::kAccessToken, "DPoP"));
  }
  Expected<RdpDownload> download(const CcdClient& c, std::string tenant, std::string file) {
    return run(download_rdp_file(c, testing::kAccessToken, "DPoP", std::move(tenant), std::move(file)));
  }

  std::vector<std::string> proof_targets() {
    std::lock_guard lock(mu_);
    return proof_targets_;
  }

  // Warnings of the gateway client's log target.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& r : capture_.records()) {
      if (r.level == spdlog::level::warn && r.target == "zelvo_gateway_lib::ccd") out.push_back(r.message);
    }
    return out;
  }

  std::mutex mu_;
  std::vector<std::string> proof_targets_;
  std::optional<std::string> proof_error_;
};

TEST_F(RdpFilesTest, ListingAnswerTable) {
  struct Case {
    ScriptedAnswer answer;
    std::string expected;  // a prefix for the error texts whose detail comes from the reader
  };
  const std::string two_files = R"({"ok":true,"tenants":["acme"],"files":[{"tenant":"acme","file":"a.rdp"},)"
                                R"({"tenant":"acme","file":"b.rdp","size":12,"sha256":"AB","extra":{"x":[1]}}]})";
  ScriptedAnswer dpop_401 = json(401, R"({"detail":"proof iat off_by=-12s"})");
  dpop_401.headers.emplace_back("WWW-Authenticate", "DPoP algs=\"ES256\", error=\"invalid_dpop_proof\"");
  const Case cases[] = {
      {json(200, two_files), "listing ok=true tenants=1 files=2"},
      {json(200, "{}"), "listing ok=absent tenants=0 files=0"},
      {json(200, R"({"ok":true})"), "listing ok=true tenants=0 files=0"},
      {json(203, R"({"ok":null})"), "listing ok=absent tenants=0 files=0"},
      {json(200, R"({"ok":false,"tenants":["acme"],"files":[{"tenant":"acme","file":"a.rdp"}]})"), "rdp.list_invalid"},
      {json(200, R"({"files":null})"), "rdp.list_invalid: "},
      {json(200, R"({"files":[{"tenant":"acme"}]})"), "rdp.list_invalid: "},
      {json(200, "not json"), "rdp.list_invalid: "},
      {json(404, R"({"detail":"Not Found"})"), "no listing"},
      {json(403, R"({"detail":{"reason":"device_revoked"}})"), "rdp.forbidden"},
      {json(429, ""), "rdp.rate_limited"},
      {json(500, R"({"ok":true})"), "rdp.list_failed: 500"},
      {ScriptedAnswer{302, {{"Location", "https://elsewhere.test/"}}, ""}, "rdp.list_failed: 302"},
      {json(401, R"({"detail":"Invalid token: bad signature"})"), "auth.token_rejected"},
      {json(401, ""), "auth.token_expired"},
      {dpop_401, "ccd.clock_ahead: 12"},
  };
  const auto c = client();
  for (const auto& tc : cases) {
    gateway_.enqueue("GET", "/api/rdp", tc.answer);
    const auto line = describe(list(*c));
    EXPECT_TRUE(line.starts_with(tc.expected)) << tc.answer.status << " " << tc.answer.body << " -> " << line;
    if (tc.expected.ends_with(": ")) {
      EXPECT_GT(line.size(), tc.expected.size()) << "the reader's error is the detail";
    } else {
      EXPECT_EQ(line, tc.expected);
    }
  }
}

TEST_F(RdpFilesTest, ListingIsOneAuthorizedGetOnTheProfileOrigin) {
  gateway_.enqueue("GET", "/api/rdp", json(200, "{}"));
  ASSERT_TRUE(list(*client("https://gateway.test/vpn/profile?x=1#f")));

  const auto sent = gateway_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].target, "/api/rdp");
  EXPECT_EQ(sent[0].header("Authorization"), std::string("DPoP ") + testing::kAccessToken);
  EXPECT_EQ(sent[0].dpop_error, "") << "a proof for GET of the URL sent";
  EXPECT_TRUE(sent[0].body.empty());
  EXPECT_EQ(proof_targets(), std::vector<std::string>{"GET https://gateway.test/api/rdp"});
}

TEST_F(RdpFilesTest, UrlAndProofFailuresEndBothCallsBeforeSending) {
  {
    const auto no_endpoint = client(std::nullopt);
    EXPECT_EQ(describe(list(*no_endpoint)), "No config endpoint configured");
    EXPECT_EQ(describe(download(*no_endpoint, "acme", "a.rdp")), "No config endpoint configured");
  }
  proof_error_ = "auth.dpop_proof_failed: key gone";
  const auto c = client();
  EXPECT_EQ(describe(list(*c)), "auth.dpop_proof_failed: key gone");
  EXPECT_EQ(describe(download(*c, "acme", "a.rdp")), "auth.dpop_proof_failed: key gone");
  EXPECT_TRUE(gateway_.requests().empty());
}

TEST_F(RdpFilesTest, NamesAgainstTheRulesAreRefusedBeforeAnyRequest) {
  const std::pair<std::string, std::string> cases[] = {
      {"Acme", "a.rdp"},     {"", "a.rdp"},     {"acme/..", "a.rdp"}, {"acme", "../a.rdp"}, {"acme", "a/b.rdp"},
      {"acme", "a%2Fb.rdp"}, {"acme", "a.txt"}, {"acme", "CON.rdp"},  {"acme", ".rdp"},     {"acme", "a\x01.rdp"},
  };
  const auto c = client();
  for (const auto& [tenant, file] : cases) {
    EXPECT_EQ(describe(download(*c, tenant, file)), "rdp.invalid_name") << tenant << " / " << file;
  }
  EXPECT_TRUE(gateway_.requests().empty());
  EXPECT_TRUE(proof_targets().empty());
}

TEST_F(RdpFilesTest, DownloadPercentEncodesTheSegmentsOnTheWire) {
  gateway_.enqueue("GET", "/api/rdp/eu.acme/My Desk.rdp", file_of(10, false));
  EXPECT_EQ(describe(download(*client(), "eu.acme", "My Desk.rdp")), "10 bytes, sha absent");

  const auto sent = gateway_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/api/rdp/eu.acme/My%20Desk.rdp");
  EXPECT_EQ(sent[0].dpop_error, "") << "the proof names the encoded URL";
  EXPECT_EQ(proof_targets(), std::vector<std::string>{"GET https://gateway.test/api/rdp/eu.acme/My%20Desk.rdp"});
}

TEST_F(RdpFilesTest, DownloadSizeCapWithAndWithoutDeclaredLength) {
  struct Case {
    std::size_t size;
    bool chunked;
    std::size_t chunk_size;
    std::string expected;
    std::vector<std::string> warnings;
  };
  const std::string declared = "[rdp] download refused: Content-Length over 65536 bytes";
  const std::string body = "[rdp] download refused: body over 65536 bytes";
  const Case cases[] = {
      {65'536, false, 0, "65536 bytes, sha absent", {}},
      {65'537, false, 0, "rdp.too_large", {declared}},
      {200'000, false, 0, "rdp.too_large", {declared}},
      {65'536, true, 4096, "65536 bytes, sha absent", {}},
      {65'536, true, 65'536, "65536 bytes, sha absent", {}},
      {65'537, true, 4096, "rdp.too_large", {body}},
      {65'537, true, 65'537, "rdp.too_large", {body}},
      {65'537, true, 1000, "rdp.too_large", {body}},
      {0, false, 0, "0 bytes, sha absent", {}},
  };
  const auto c = client();
  for (const auto& tc : cases) {
    capture_.clear();
    gateway_.enqueue("GET", "/api/rdp/acme/a.rdp", file_of(tc.size, tc.chunked, tc.chunk_size));
    EXPECT_EQ(describe(download(*c, "acme", "a.rdp")), tc.expected) << tc.size << (tc.chunked ? " chunked" : "");
    EXPECT_EQ(warnings(), tc.warnings) << tc.size << (tc.chunked ? " chunked" : "");
  }
}

TEST_F(RdpFilesTest, DownloadStatusTable) {
  struct Case {
    ScriptedAnswer answer;
    std::string expected;
  };
  ScriptedAnswer dpop_401 = json(401, R"({"detail":"proof iat off_by=30s"})");
  dpop_401.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"x\"");
  dpop_401.headers.emplace_back("WWW-Authenticate", "DPoP algs=\"ES256\", error=\"invalid_dpop_proof\"");
  const Case cases[] = {
      {json(403, R"({"detail":"nope"})"), "rdp.forbidden"},
      {json(404, R"({"detail":"Not Found"})"), "rdp.not_found"},
      {json(429, ""), "rdp.rate_limited"},
      {json(500, "x"), "rdp.download_failed: 500"},
      {json(599, ""), "rdp.download_failed: 599"},
      {ScriptedAnswer{301, {{"Location", "https://elsewhere.test/a.rdp"}}, ""}, "rdp.download_failed: 301"},
      {json(401, R"({"detail":"Missing Bearer or DPoP token"})"), "auth.scheme_rejected"},
      {json(401, R"({"detail":{"reason":"x"}})"), "auth.token_expired"},
      {dpop_401, "ccd.clock_behind: 30"},
      {ScriptedAnswer{204, {}, "", "application/x-rdp"}, "0 bytes, sha absent"},
  };
  const auto c = client();
  for (const auto& tc : cases) {
    gateway_.enqueue("GET", "/api/rdp/acme/a.rdp", tc.answer);
    EXPECT_EQ(describe(download(*c, "acme", "a.rdp")), tc.expected) << tc.answer.status;
  }
}

TEST_F(RdpFilesTest, DownloadReturnsTheShaHeaderAsSent) {
  const std::string upper = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "3 bytes, sha absent"},
      {{{"x-content-sha256", upper}}, "3 bytes, sha " + upper},
      {{{"X-Content-SHA256", "abc def"}}, "3 bytes, sha abc def"},
      {{{"x-content-sha256", "first"}, {"x-content-sha256", "second"}}, "3 bytes, sha first"},
      {{{"x-content-sha256", "caf\xc3\xa9"}}, "3 bytes, sha absent"},
      {{{"x-content-sha256", "a\x7f"}}, "3 bytes, sha absent"},
  };
  const auto c = client();
  for (const auto& tc : cases) {
    ScriptedAnswer a = file_of(3, false);
    a.headers = tc.headers;
    gateway_.enqueue("GET", "/api/rdp/acme/a.rdp", a);
    EXPECT_EQ(describe(download(*c, "acme", "a.rdp")), tc.expected);
  }
}

TEST_F(RdpFilesTest, EveryCallOpensItsOwnConnection) {
  gateway_.enqueue("GET", "/api/rdp", json(200, "{}"));
  gateway_.enqueue("GET", "/api/rdp/acme/a.rdp", file_of(5, false));
  gateway_.enqueue("GET", "/api/rdp/acme/a.rdp", json(404, ""));
  gateway_.enqueue("GET", "/api/rdp", json(404, ""));
  const auto c = client();
  EXPECT_TRUE(list(*c));
  EXPECT_TRUE(download(*c, "acme", "a.rdp"));
  EXPECT_FALSE(download(*c, "acme", "a.rdp"));
  EXPECT_TRUE(list(*c));
  EXPECT_EQ(gateway_.requests().size(), 4u);
  EXPECT_EQ(gateway_.connection_count(), 4u);
}

TEST_F(RdpFilesTest, NoConnectionIsUnreachableNotAnRdpCode) {
  const auto c = client();
  gateway_.stop();
  const auto listed = describe(list(*c));
  const auto downloaded = describe(download(*c, "acme", "a.rdp"));
  EXPECT_TRUE(listed.starts_with("ccd.unreachable: ")) << listed;
  EXPECT_TRUE(downloaded.starts_with("ccd.unreachable: ")) << downloaded;
}

}  // namespace
}  // namespace pallacor::ccd
