#include "redact/redact.h"

#include <gtest/gtest.h>

#include <string>

namespace pallacor::redact {
namespace {

const std::string kJwt = "eyJhbGciOiJFUzI1NiJ9.eyJzdWIiOiJhbGljZSJ9.c2lnbmF0dXJlLWJ5dGVz";

TEST(RedactText, LineStructure) {
  EXPECT_EQ(redact_text(""), "");
  EXPECT_EQ(redact_text("plain"), "plain");
  EXPECT_EQ(redact_text("a\r\nb\nc"), "a\r\nb\nc");
  EXPECT_EQ(redact_text("Authorization: x\r\nok\r\n"), "[redacted]\r\nok\r\n");
  EXPECT_EQ(redact_text("\n\n"), "\n\n");
}

TEST(RedactText, KeyBlocks) {
  const std::string pem =
      "before\n"
      "lead -----BEGIN EC PRIVATE KEY-----\n"
      "MHcCAQEEIB\n"
      "AwEHoUQDQg\n"
      "-----END EC PRIVATE KEY----- tail\n"
      "after\n";
  EXPECT_EQ(redact_text(pem), "before\n[redacted]\n[redacted]\n[redacted]\n[redacted]\nafter\n");

  // Closed on its own start line: the next line is read normally.
  EXPECT_EQ(redact_text("-----BEGIN PRIVATE KEY-----abc-----END PRIVATE KEY-----\nnext"), "[redacted]\nnext");
  // Never closed: everything after it goes, but only within this call.
  EXPECT_EQ(redact_text("-----BEGIN RSA PRIVATE KEY-----\nx\ny"), "[redacted]\n[redacted]\n[redacted]");
  EXPECT_EQ(redact_text("y"), "y");

  const std::string openvpn =
      "<tls-crypt>\n"
      "-----BEGIN OpenVPN Static key V1-----\n"
      "6acef03f\n"
      "-----END OpenVPN Static key V1-----\n"
      "</tls-crypt>\n";
  EXPECT_EQ(redact_text(openvpn), "[redacted]\n[redacted]\n[redacted]\n[redacted]\n[redacted]\n");
  EXPECT_EQ(
      redact_text(
          "-----BEGIN OpenVPN tls-crypt-v2 client key-----\nAAAA\n-----END OpenVPN tls-crypt-v2 client key-----\nz"),
      "[redacted]\n[redacted]\n[redacted]\nz");

  // Certificates and lower-case markers are no key blocks.
  const std::string cert = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  EXPECT_EQ(redact_text(cert), cert);
  EXPECT_EQ(redact_text("-----begin private key-----\nabc"), "-----begin private key-----\nabc");
}

TEST(RedactText, InlineProfileSecretsGoWholeButAMentionDoesNot) {
  const std::string profile =
      "client\nremote vpn.example.com 1194\n<pkcs12>\nMIIKPAIBAzCCCgYGCSqGSIb3\n</pkcs12>\n<ca>\nMIIB\n</ca>\n";
  EXPECT_EQ(redact_text(profile),
            "client\nremote vpn.example.com 1194\n[redacted]\n[redacted]\n[redacted]\n<ca>\nMIIB\n</ca>\n");
  EXPECT_EQ(redact_text("[vpn] profile has no <key> element\nnext line"),
            "[vpn] profile has no <key> element\nnext line");
}

TEST(RedactText, Replacements) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      // header lines, whatever else they hold
      {"Set-Cookie: sid=1; HttpOnly", "[redacted]"},
      {"x proxy-authorization : Basic abc", "[redacted]"},
      {"DPoP:" + kJwt, "[redacted]"},
      // bearer / dpop: the word keeps its case; 7 characters stay
      {"sent Bearer abcdefgh to it", "sent Bearer [redacted] to it"},
      {"sent DPOP   abcdefgh.ij", "sent DPOP [redacted]"},
      {"bearer abcdefg", "bearer abcdefg"},
      // JWT-like tokens, and the host names they cannot be told from
      {"token " + kJwt + " end", "token [redacted] end"},
      {"host abcdefgh.ijklmnop.qrstuvwx", "host [redacted]"},
      {"eyJabcdef.ghijkl", "[redacted]"},
      {"xyzeyJabcdef.ghijkl and " + kJwt + ".", "xyz[redacted] and [redacted]."},  // text before "eyJ" stays
      // OAuth URLs go whole; other queries keep scheme, host and path
      {"go https://idp.example/realms/r/protocol/openid-connect/auth?x=1 now", "go [redacted] now"},
      {"see https://vpn.example/oauth2/start", "see [redacted]"},
      {"GET https://gw.example/api/rdp?tenant=a&x=b done", "GET https://gw.example/api/rdp?[redacted] done"},
      {"\"https://gw.example/p?q\"", "\"https://gw.example/p?[redacted]\""},
      {"xhttps://gw.example/p?q=https://b/?c", "xhttps://gw.example/p?[redacted]"},
      {"a=http://x/y,http://idp/authorize?z", "a=[redacted]"},
      // key=value: up to a blank, &, quote, apostrophe, < or >
      {"code=abc&foo=bar state=xyz", "code=[redacted]&foo=bar state=[redacted]"},
      // ... but a value in quotes or apostrophes goes whole, escaped quotes
      // inside it included (both readings, as in the JSON form below), up to
      // its closing quote or the line's end
      {R"(password="hunter2 x" secret='a b' token="" next)",
       R"(password="[redacted]" secret='[redacted]' token="[redacted]" next)"},
      {R"(password="a\\"b c" n=1 code='it\'s' m)", R"(password="[redacted]" n=1 code='[redacted]' m)"},
      {R"(login token="cut before its end)", R"(login token="[redacted]")"},
      // ... and one whose quotes are escaped (inside a JSON string; doubled
      // by the log)
      {R"({"detail":"password=\"a b\" end"})", R"({"detail":"password=\"[redacted]\" end"})"},
      {R"(detail password=\\"a \\\\\\"b\\" end)", R"(detail password=\\"[redacted]\\" end)"},
      {"Session_State=1 mystate=2", "Session_State=[redacted] mystate=2"},
      // Unicode word boundary: "é" is a word character, so "state" inside
      // "éstate" is no word of its own (an ASCII \b would cut it)
      {"éstate=1 ästate=2 state=3", "éstate=1 ästate=2 state=[redacted]"},
      // JSON form: quoted strings only, one blank after the colon
      {R"({"Password" :  "a\"b", "token": 5, "code": null})",
       R"({"Password": "[redacted]", "token": 5, "code": null})"},
      // debug-print form: Some( goes with the string, ")" stays
      {R"(AuthManager { refresh_token: Some("r1"), client_secret: "s" })",
       R"(AuthManager { refresh_token: "[redacted]"), client_secret: "[redacted]" })"},
      // escaped JSON inside a JSON string
      {R"({\"id_token\" : \"abc\", \"n\":1})", R"({\"id_token\":\"[redacted]\", \"n\":1})"},
      // ... an escaped quote inside its value (three backslashes) ends nothing
      {R"({\"password\":\"se\\\"cret\", \"n\":1})", R"({\"password\":\"[redacted]\", \"n\":1})"},
      // The log file writes every backslash doubled: an escaped quote there
      // reads like an escaped backslash and the closing quote. Both
      // readings go, in every form; the replacement keeps the line's own
      // escaping.
      {R"({"password":"se\\"cret","n":"kept"})", R"({"password": "[redacted]","n":"kept"})"},
      {R"(client_secret: Some("se\\"cret"), n: "kept")", R"(client_secret: "[redacted]"), n: "kept")"},
      {R"({\\"client_secret\\":\\"s1\\",\\"n\\":\\"kept\\"})",
       R"({\\"client_secret\\":\\"[redacted]\\",\\"n\\":\\"kept\\"})"},
      {R"({\\"password\\":\\"se\\\\\\"cret\\"})", R"({\\"password\\":\\"[redacted]\\"})"},
      // JSON in JSON in a string: the level's own runs (3 to close, 7 for
      // an escaped quote)
      {R"(\\\"password\\\":\\\"se\\\\\\\"cret\\\",\\\"n\\\":\\\"kept\\\")",
       R"(\\\"password\\\":\\\"[redacted]\\\",\\\"n\\\":\\\"kept\\\")"},
      // A value that ends in a backslash of its own reads, in the other
      // reading, as going on: it goes up to where that reading ends it (or
      // to the line's end), and a name in that stretch is still found.
      {R"({"password":"C:\\","token":"t0k"})", R"({"password": "[redacted]""token": "[redacted]"})"},
      {R"(password: "C:\\", token: "t0k")", R"(password: "[redacted]"token: "[redacted]")"},
      {R"({\"password\":\"C:\\\\\", \"token\":\"t0k\"})", R"({\"password\":\"[redacted]\"\"token\":\"[redacted]\"})"},
      {R"({"token":"a\\"})", R"({"token": "[redacted]")"},
      // A value whose end is not on the line (a text cut before it was
      // logged) goes to the end of the line.
      {R"(refused {"refresh_token":"se\\"cret)", R"(refused {"refresh_token": "[redacted]")"},
      // The log writes white space between a name and its value escaped
      // ("\t" is a backslash and a t; doubled in a text the log doubled),
      // and a name may follow such an escape directly.
      {R"({"access_token":\t"S"} {"id_token"\t:\n\r"S"})",
       R"({"access_token": "[redacted]"} {"id_token": "[redacted]"})"},
      {R"(access_token:\t"S", refresh_token:\x0bSome("S"))",
       R"(access_token: "[redacted]", refresh_token: "[redacted]"))"},
      {R"({\\"password\\":\\t\\"S\\"})", R"({\\"password\\":\\"[redacted]\\"})"},
      {R"(sent Bearer\tabcdefgh x\tpassword=1 \u2028state:"S")",
       R"(sent Bearer [redacted] x\tpassword=[redacted] \u2028state: "[redacted]")"},
      {R"(x\tCookie\t: sid=1)", "[redacted]"},
      // e-mail addresses are left to redact_emails
      {"user alice@example.com", "user alice@example.com"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_text(c.in), c.out) << c.in;
}

// A line over the length limit is cut at a separator before the patterns
// run: however long and however hostile, a line costs bounded work, and no
// part of a token that straddles the cut is kept.
TEST(RedactText, OverlongLinesAreCutBeforeThePatternsRun) {
  std::string words;
  while (words.size() < 64 * 1024) words += "word ";
  const std::string words_kept = words.substr(0, words.rfind(' ', kMaxRedactedLineBytes - 1) + 1);

  std::string lead;  // 4,088 bytes: "Bearer " ends just before the limit
  while (lead.size() < kMaxRedactedLineBytes - 8) lead += "x ";
  std::string token;
  while (token.size() < 300) token += "AbCdEf09";
  const std::string exact(kMaxRedactedLineBytes, 'w');

  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain words", words, words_kept + "[redacted]"},
      {"one run without a separator", std::string(8 * 1024, 'a') + ".", "[redacted]"},
      {"a token across the limit", lead + "Bearer " + token + " tail", lead + "Bearer [redacted]"},
      {"a header name beyond the limit", words + "Authorization: Bearer " + token, words_kept + "[redacted]"},
      {"a closed block within the limit", "-----BEGIN PRIVATE KEY----- k -----END PRIVATE KEY----- " + words,
       "[redacted]"},
      {"a line of exactly the limit", exact, exact},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact_text(c.in + "\r\npassword=1\n"), c.out + "\r\npassword=[redacted]\n") << c.what;
  }
}

// Block markers are sought in the whole line, not only in the part the
// other patterns read: a key whose begin marker stands past the limit still
// takes its following lines with it, and an end marker past the limit still
// closes its block.
TEST(RedactText, KeyMarkersBeyondTheLengthLimitStillCount) {
  std::string lead;
  while (lead.size() <= kMaxRedactedLineBytes) lead += "lead ";
  EXPECT_EQ(redact_text(lead + "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkq\n-----END PRIVATE KEY-----\nafter\n"),
            "[redacted]\n[redacted]\n[redacted]\nafter\n");
  EXPECT_EQ(redact_text(lead + "-----BEGIN OpenVPN Static key V1-----\n6acef03f\n"), "[redacted]\n[redacted]\n");
  EXPECT_EQ(redact_text("-----BEGIN EC PRIVATE KEY-----\n" + lead + "-----END EC PRIVATE KEY-----\npassword=1\n"),
            "[redacted]\n[redacted]\npassword=[redacted]\n");
  EXPECT_EQ(redact_text(lead + "-----BEGIN PRIVATE KEY----- k " + lead + "-----END PRIVATE KEY-----\nafter"),
            "[redacted]\nafter");
}

TEST(RedactText, BrokenUtf8StillRedacts) {
  EXPECT_EQ(redact_text("\xff\xfe password=hunter2 \xc3"), "\xff\xfe password=[redacted] \xc3");
}

TEST(SensitiveKey, NormalisedNames) {
  for (const char* key : {"access_token", "Access-Token", "accessToken", "ACCESS_TOKEN", "setCookie", "Cookie",
                          "X-Api-Key", "proxy_authorization", "DPoP", "passwd", "code"}) {
    EXPECT_TRUE(is_sensitive_key(key)) << key;
  }
  // KELVIN SIGN lower-cases to "k": "to\u212Aen" is "token".
  EXPECT_TRUE(
      is_sensitive_key("to\xE2\x84\xAA"
                       "en"));
  for (const char* key : {"tokens", "statement", "email", "keyProtection", "", "İd_token"}) {
    EXPECT_FALSE(is_sensitive_key(key)) << key;
  }
}

TEST(RedactJson, SensitiveMembersAndStrings) {
  auto v = util::JsonValue::parse(R"({
    "headers": {"Cookie": null, "X-Api-Key": 1},
    "token": {"a": 1},
    "note": "Bearer abcdefghij",
    "list": ["password=1", 2, null],
    "key": "-----BEGIN PRIVATE KEY-----MIIEv",
    "profile": "client\nremote x 1194",
    "latest": {"profile": {"tlsCrypt": "v2"}},
    "keyProtection": "hardware",
    "n": 3, "b": true
  })");
  redact_json(v);
  EXPECT_EQ(v, util::JsonValue::parse(R"({
    "headers": {"Cookie": null, "X-Api-Key": "[redacted]"},
    "token": "[redacted]",
    "note": "Bearer [redacted]",
    "list": ["password=[redacted]", 2, null],
    "key": "[redacted]",
    "profile": "[redacted]",
    "latest": {"profile": {"tlsCrypt": "v2"}},
    "keyProtection": "hardware",
    "n": 3, "b": true
  })"));
}

}  // namespace
}  // namespace pallacor::redact
