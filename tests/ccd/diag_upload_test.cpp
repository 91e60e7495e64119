// The diagnostics upload against the gateway double.
#include "ccd/diag_upload.h"

#include <gtest/gtest.h>

#include <string>

#include "gateway_client_fixture.h"

namespace pallacor::ccd {
namespace {

using DiagUploadTest = testing::GatewayClientTest;

const std::string kDiagUrl = "https://gateway.test/api/diag";

TEST_F(DiagUploadTest, PostsTheBundleUnchangedWithItsIdentifiers) {
  const std::string bundle("\x00\x01\xFF\xFE age-encrypted\r\n\x80", 20);
  auto c = client();
  const auto r = run(upload_diagnostics(*c, "tok", "DPoP", kDiagUrl, "diag-7f3a", "key-2026", bundle));
  ASSERT_TRUE(r.has_value()) << r.error();
  // The gateway files the bundle under the identifier it came with.
  EXPECT_EQ(r->diag, "diag-7f3a");
  const auto log = gateway_.requests_to("/api/diag");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].body, bundle);
  EXPECT_EQ(log[0].header("X-Gateway-Diag"), "diag-7f3a");
  EXPECT_EQ(log[0].header("X-Gateway-Diag-Key"), "key-2026");
  EXPECT_EQ(log[0].header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(log[0].dpop_error, std::string());
}

TEST_F(DiagUploadTest, AnIdentifierSupportCouldNotTypeIsAnsweredWithTheGatewaysOwn) {
  auto c = client();
  for (const std::string& odd : {std::string("diag 7f3a"), std::string(65, 'a')}) {
    const auto r = run(upload_diagnostics(*c, "tok", "DPoP", kDiagUrl, odd, "key-2026", "bundle"));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->diag.starts_with("diag-gw-")) << r->diag;
  }
}

TEST_F(DiagUploadTest, Refusals) {
  const std::string long_html = "<html><body>" + std::string(400, 'x') + "</body></html>";
  // 199 ASCII letters then multi-byte letters: the cut counts characters.
  const std::string umlauts = std::string(199, 'a') + "\xC3\xBC\xC3\xBC\xC3\xBC";
  struct Case {
    const char* what;
    peers::ScriptedAnswer answer;
    std::string error;  // a prefix when it ends in ": "
  };
  const Case cases[] = {
      {"too large, long page", text_answer(413, long_html),
       "diag.rejected: 413 Payload Too Large " + long_html.substr(0, 200)},
      {"cut by characters", text_answer(400, umlauts),
       "diag.rejected: 400 Bad Request " + std::string(199, 'a') + "\xC3\xBC"},
      {"no reason phrase", text_answer(599, "odd"), "diag.rejected: 599 <unknown status code> odd"},
      {"empty body", answer(500, ""), "diag.rejected: 500 Internal Server Error"},
      {"redirect not followed", peers::ScriptedAnswer{307, {{"Location", "/x"}}, "", "text/plain"},
       "diag.rejected: 307 Temporary Redirect"},
      {"answer not the record", answer(200, R"({"ok":true})"), "diag.response_invalid: "},
      {"answer not JSON", text_answer(200, "received"), "diag.response_invalid: "},
  };
  auto c = client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    gateway_.enqueue("POST", "/api/diag", k.answer);
    const auto r = run(upload_diagnostics(*c, "tok", "DPoP", kDiagUrl, "d", "k", "bundle"));
    ASSERT_FALSE(r.has_value());
    if (k.error.ends_with(": ")) {
      EXPECT_TRUE(r.error().starts_with(k.error) && r.error().size() > k.error.size()) << r.error();
    } else {
      EXPECT_EQ(r.error(), k.error);
    }
  }
}

}  // namespace
}  // namespace pallacor::ccd
