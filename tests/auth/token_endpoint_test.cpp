/*
 * Posts refresh forms to a scripted HTTPS double and checks how many requests go out, which proof
 * each carries and how failures are sorted. The fixture starts the server and the runtime before
 * it builds the client, since the client needs the server's CA and address and the runtime's
 * executor. Proofs come from a recorder that writes the nonce into the proof text, so the server's
 * request log shows which nonce was used. The TokenReaders tests need none of this: they feed
 * strings and headers straight to the parsing functions.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "auth/token_endpoint.h"
#include "gateway_double.h"
#include "runtime/runtime.h"
#include "util/form.h"

namespace pallacor::auth {
namespace {

using peers::ScriptedAnswer;

// Used to script the answers, to build the request address and to look up the log, so the three
// always agree.
constexpr const char* kTokenPath = "/realms/ovpn/protocol/openid-connect/token";

// The proofs asked for, in order; each proof names its nonce so the server
// side can see which one it got.
struct RecordingProofs {
  std::mutex mu;
  std::vector<std::optional<std::string>> nonces;
  // Read when a proof is made, not when the maker is created, so a test can switch it between two
  // posts.
  bool fail = false;

  // The returned function holds a pointer to this object, which therefore has to outlive the
  // request. The fixture keeps it as a member and post() waits for the result.
  ProofMaker maker() {
    return [this](std::string_view method, std::string_view, std::optional<std::string_view> token,
                  std::optional<std::string_view> nonce) -> Expected<std::string> {
      std::lock_guard lock(mu);
      // Signing blocks on the device key: it runs on the blocking pool.
      const runtime::Runtime* on = runtime::Runtime::current();
      EXPECT_TRUE(on && !on->is_runtime_thread()) << "a proof made on the runtime thread";
      EXPECT_EQ(method, "POST");
      // A token request is what obtains the access token, so there is none to bind the proof to.
      EXPECT_FALSE(token);
      nonces.emplace_back(nonce ? std::optional<std::string>(nonce) : std::nullopt);
      if (fail) return unexpected("device key unavailable");
      // Without a nonce the text is "proof-none"; with the nonce n-1 it is "proof-n-1".
      return "proof-" + std::string(nonce.value_or("none"));
    };
  }
};

class TokenEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.start();
    runtime_.start();
    http::ClientOptions options;
    options.extra_ca_pem = server_.ca_pem();
    options.connect_to = server_.connect_to();
    client_ = std::make_unique<http::HttpClient>(runtime_.blocking_executor(), options);
  }
  // The runtime is stopped and joined first, so no work is left on it when the server goes away
  // and the client is destroyed. One test stops the server itself, which makes the stop here the
  // second one.
  void TearDown() override {
    runtime_.stop();
    runtime_.join();
    server_.stop();
  }

  Expected<TokenEndpointReply, TokenRequestError> post() {
    // The refresh token contains a space on purpose: it must arrive as "r+t", which shows that the
    // form is encoded.
    util::FormFields form = {{"grant_type", "refresh_token"}, {"client_id", "c"}, {"refresh_token", "r t"}};
    return runtime_.block_on(
        post_token_request(*client_, proofs_.maker(), peers::GatewayDouble::url(kTokenPath), form));
  }

  static ScriptedAnswer answer(int status, std::string body,
                               std::vector<std::pair<std::string, std::string>> headers = {}) {
    ScriptedAnswer a;
    a.status = status;
    a.body = std::move(body);
    a.headers = std::move(headers);
    return a;
  }

  peers::GatewayDouble server_;
  runtime::Runtime runtime_;
  std::unique_ptr<http::HttpClient> client_;
  RecordingProofs proofs_;
};

TEST_F(TokenEndpointTest, NonceDemandGivesExactlyTwoRequestsTheSecondWithTheNonce) {
  const std::string demand = R"({"error":"use_dpop_nonce"})";
  server_.enqueue("POST", kTokenPath, answer(400, demand, {{"DPoP-Nonce", "n-1"}}));
  // This answer demands a nonce again and offers a fresh one, n-2. A client that kept obeying
  // would send a third request; instead the second answer is final and goes to the caller as it
  // stands.
  server_.enqueue("POST", kTokenPath,
                  answer(400, demand, {{"DPoP-Nonce", "n-2"}, {"Date", "Tue, 14 Nov 2023 22:13:20 GMT"}}));
  auto reply = post();
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->status, 400);
  EXPECT_EQ(reply->body, demand);
  // Only the second answer has a Date header, so the value also shows which of the two was
  // returned.
  EXPECT_EQ(reply->server_date, 1'700'000'000);
  const auto sent = server_.requests_to(kTokenPath);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("DPoP"), "proof-none");
  EXPECT_EQ(sent[1].header("DPoP"), "proof-n-1");
  // The repeat must send the same form as the first request; only the proof differs.
  for (const auto& r : sent) {
    EXPECT_EQ(r.body, "grant_type=refresh_token&client_id=c&refresh_token=r+t");
    EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(r.header("Authorization"));
  }
}

TEST_F(TokenEndpointTest, NoRepeatWithoutA4xxNonceDemandAndAUsableNonce) {
  const std::string demand = R"({"error":"use_dpop_nonce"})";
  // Each answer breaks one condition for a repeat: the status is not 4xx, the nonce header is
  // absent, the nonce is 513 characters long where 512 is the limit, the error is a different one,
  // or the request succeeded.
  const std::vector<ScriptedAnswer> firsts = {
      answer(500, demand, {{"DPoP-Nonce", "n"}}),
      answer(401, demand),
      answer(400, demand, {{"DPoP-Nonce", std::string(513, 'n')}}),
      answer(400, R"({"error":"invalid_grant"})", {{"DPoP-Nonce", "n"}}),
      answer(200, R"({"access_token":"a"})", {{"DPoP-Nonce", "n"}}),
  };
  for (const auto& first : firsts) {
    // Without this the count below would include the requests of the earlier cases.
    server_.clear_log();
    server_.enqueue("POST", kTokenPath, first);
    auto reply = post();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, first.status);
    EXPECT_EQ(server_.requests_to(kTokenPath).size(), 1u) << first.status << " " << first.body;
  }
}

TEST_F(TokenEndpointTest, ProofAndTransportFailures) {
  proofs_.fail = true;
  auto no_proof = post();
  ASSERT_FALSE(no_proof);
  EXPECT_EQ(no_proof.error().kind, TokenRequestError::Kind::Proof);
  EXPECT_EQ(no_proof.error().message, "device key unavailable");
  // The proof is made before anything is sent, so its failure leaves no trace at the server.
  EXPECT_TRUE(server_.requests_to(kTokenPath).empty());

  proofs_.fail = false;
  server_.stop();
  auto unreachable = post();
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().kind, TokenRequestError::Kind::Transport);
  // Only checked for being present, as the wording comes from the layers below.
  EXPECT_FALSE(unreachable.error().message.empty());
}

TEST(TokenReaders, OauthErrorNames) {
  EXPECT_EQ(parse_oauth_error(R"({"error":"invalid_grant","error_description":"x"})"), "invalid_grant");
  EXPECT_EQ(parse_oauth_error(R"({"error":"use_dpop_nonce"})"), "use_dpop_nonce");
  // Anything but an exact, known name becomes "unrecognised": wrong case, a number, an empty name,
  // a body that is no JSON object, and also access_denied, which is well formed but not among the
  // names accepted here.
  for (const char* body : {R"({"error":"INVALID_GRANT"})", R"({"error":4})", R"({"error":""})", "<html></html>", "",
                           R"(["invalid_grant"])", R"({"error":"access_denied"})"}) {
    EXPECT_EQ(parse_oauth_error(body), "unrecognised") << body;
  }
}

TEST(TokenReaders, DpopNonceHeader) {
  auto nonce = [](std::string v) { return read_dpop_nonce({{"dpop-nonce", std::move(v)}}); };
  EXPECT_EQ(nonce(std::string(512, 'a')), std::string(512, 'a'));
  // One character too long, empty, and then one forbidden character each: space, quote, backslash,
  // tab and a non-ASCII letter.
  for (const std::string& bad : {std::string(513, 'a'), std::string(), std::string("a b"), std::string("a\"b"),
                                 std::string("a\\b"), std::string("a\tb"), std::string("\xC3\xA4")}) {
    EXPECT_FALSE(nonce(bad)) << bad;
  }
  EXPECT_FALSE(read_dpop_nonce({}));
}

TEST(TokenReaders, ServerDate) {
  auto date = [](std::string v) { return read_server_date({{"Date", std::move(v)}}); };
  EXPECT_EQ(date("Tue, 14 Nov 2023 22:13:20 GMT"), 1'700'000'000);
  // 00:13:20 at +0200 is 22:13:20 GMT on the day before, the same instant as in the line above.
  EXPECT_EQ(date("Wed, 15 Nov 2023 00:13:20 +0200"), 1'700'000'000);
  EXPECT_FALSE(date("yesterday"));
  // An offset of 99 hours makes the whole date unreadable; it is not ignored or clamped.
  EXPECT_FALSE(date("Tue, 14 Nov 2023 22:13:20 +9900"));
  EXPECT_FALSE(read_server_date({}));
}

TEST(TokenReaders, ClockSkewClassification) {
  struct Case {
    const char* name;
    // Seconds of the local clock against the server: negative is behind, positive is ahead, and
    // empty means no server time was available.
    std::optional<std::int64_t> offset;
    const char* expected;
  };
  // A clock message needs both one of the two request or proof errors and an offset of more than
  // 10 s either way. So 11 and -11 qualify and are reported without a sign, 10 and -10 do not, and
  // invalid_grant stays a plain failure even at 300 s.
  const Case cases[] = {
      {"invalid_dpop_proof", -11, "auth.clock_behind: 11"},
      {"invalid_request", 11, "auth.clock_ahead: 11"},
      {"invalid_dpop_proof", 10, "auth.token_exchange_failed: invalid_dpop_proof"},
      {"invalid_request", -10, "auth.token_exchange_failed: invalid_request"},
      {"invalid_grant", 300, "auth.token_exchange_failed: invalid_grant"},
      {"invalid_dpop_proof", std::nullopt, "auth.token_exchange_failed: invalid_dpop_proof"},
      {"unrecognised", -500, "auth.token_exchange_failed: unrecognised"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_token_exchange_error(c.name, c.offset), c.expected) << c.name;
  }
  EXPECT_EQ(describe_clock_offset(12, "unknown"), "+12s against the server");
  EXPECT_EQ(describe_clock_offset(-3, "unknown"), "-3s against the server");
  // Zero is written with a plus sign. The second argument appears only when there is no offset at
  // all.
  EXPECT_EQ(describe_clock_offset(0, "unknown"), "+0s against the server");
  EXPECT_EQ(describe_clock_offset(std::nullopt, "unknown"), "unknown");
}

TEST(TokenReaders, TokenResponseRecord) {
  auto ok = read_token_response(R"({"access_token":"a","refresh_token":"r","expires_in":300,"extra":[1]})");
  ASSERT_TRUE(ok) << ok.error();
  // The unknown member "extra" is ignored.
  EXPECT_EQ(ok->expires_in, 300u);
  EXPECT_FALSE(ok->id_token);
  EXPECT_FALSE(ok->token_type);
  auto nulls = read_token_response(
      R"({"access_token":"a","refresh_token":"r","expires_in":1,"id_token":null,"token_type":null})");
  ASSERT_TRUE(nulls);
  // An explicit null counts as absent for the optional members, while a null access token is
  // refused below.
  EXPECT_FALSE(nulls->id_token);
  auto full = read_token_response(
      R"({"access_token":"a","refresh_token":"r","expires_in":1,"id_token":"i","token_type":"DPoP"})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->token_type, "DPoP");
  // The refresh token is required, and expires_in must be written as a non-negative integer: 300.0
  // and 3e2 are refused although their value is whole. A repeated key and text after the object
  // are refused too, so one answer cannot be read in two ways.
  for (const char* bad : {
           R"({"access_token":"a","expires_in":300})",
           R"({"access_token":"a","refresh_token":"r","expires_in":"300"})",
           R"({"access_token":"a","refresh_token":"r","expires_in":-1})",
           R"({"access_token":"a","refresh_token":"r","expires_in":300.0})",
           R"({"access_token":"a","refresh_token":"r","expires_in":3e2})",
           R"({"access_token":"a","access_token":"b","refresh_token":"r","expires_in":1})",
           R"({"access_token":"a","refresh_token":"r","expires_in":1} x)",
           R"({"access_token":null,"refresh_token":"r","expires_in":1})",
       }) {
    EXPECT_FALSE(read_token_response(bad)) << bad;
  }
}

}  // namespace
}  // namespace pallacor::auth
