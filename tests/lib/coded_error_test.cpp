/*
 * Pins the text that coded_error builds from a code and a detail. The detail is turned into text
 * according to its type, trimmed at both ends, and joined to the code with a colon and a space; if
 * nothing remains, the code stands alone. The tests go through strings, statuses, numbers,
 * exceptions and error structs, and end with who owns an error that was passed in.
 */
#include "lib/coded_error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "util/json_reader.h"

namespace pallacor::lib {
namespace {

struct TextCase {
  const char* detail;
  const char* expected;
};

TEST(CodedError, TrimsUnicodeWhiteSpaceAndKeepsTheInsideWhole) {
  const TextCase cases[] = {
      {"", "vpn.error"},
      {" \t\r\n\v\f", "vpn.error"},
      {"\u00a0\u3000\u2028 \u0085\u1680\u202f", "vpn.error"},  // white space beyond ASCII
      {"  first line\nsecond line \t", "vpn.error: first line\nsecond line"},
      {"pipe: broken: twice", "vpn.error: pipe: broken: twice"},
      {"\u00a0gr\u00fc\u00df\u00a0", "vpn.error: gr\u00fc\u00df"},
      {"\u200b", "vpn.error: \u200b"},  // zero-width space is not White_Space
  };
  for (const auto& c : cases) {
    // The same detail goes in as a string, a view and a C string, since each type could take a
    // different overload.
    EXPECT_EQ(coded_error("vpn.error", std::string(c.detail)), c.expected) << "detail: " << c.detail;
    EXPECT_EQ(coded_error("vpn.error", std::string_view(c.detail)), c.expected);
    EXPECT_EQ(coded_error("vpn.error", c.detail), c.expected);
  }
}

TEST(CodedError, StatusKindsAndNumbersRenderAsTheirOwnDetails) {
  // The type picks the rendering: HttpStatus 502 gains its reason phrase, while a plain 16-bit 502
  // further down stays a bare number.
  EXPECT_EQ(coded_error("ccd.routes_failed", http::HttpStatus{502}), "ccd.routes_failed: 502 Bad Gateway");
  EXPECT_EQ(coded_error("ccd.config_failed", http::HttpStatus{403}), "ccd.config_failed: 403 Forbidden");
  EXPECT_EQ(coded_error("ccd.config_failed", http::HttpStatus{599}), "ccd.config_failed: 599 <unknown status code>");
  EXPECT_EQ(coded_error("devices.list_failed", std::uint16_t{502}), "devices.list_failed: 502");
  // Zero is a real detail and is printed; only blank text is left out.
  EXPECT_EQ(coded_error("vpn.connect_timeout", std::uint64_t{0}), "vpn.connect_timeout: 0");
  EXPECT_EQ(coded_error("auth.clock_behind", std::int64_t{-42}), "auth.clock_behind: -42");
  // The largest 64-bit unsigned value would come out as -1 if it passed through a signed type.
  EXPECT_EQ(coded_error("diag.too_large", std::uint64_t{18446744073709551615u}),
            "diag.too_large: 18446744073709551615");
}

TEST(CodedError, ExceptionsAndSystemErrorsUseTheirMessages) {
  EXPECT_EQ(coded_error("auth.bad_config", std::runtime_error("  empty host \n")), "auth.bad_config: empty host");
  const std::error_code ec = std::make_error_code(std::errc::permission_denied);
  // The wording of a system error depends on the platform, so the expected text is taken from the
  // same error code.
  EXPECT_EQ(coded_error("rdp.save_failed", ec), "rdp.save_failed: " + ec.message());
  EXPECT_EQ(coded_error("diag.save_failed", std::runtime_error("")), "diag.save_failed");
}

// A local type unknown to the library: its message member supplies the detail, trimmed like any
// other, and its kind does not appear in the text.
struct TransportError {
  int kind = 0;
  std::string message;
};

TEST(CodedError, ReaderAndClientErrorsKeepTheirPositionsAndMessages) {
  // The comma before the closing brace is invalid JSON, which yields a reader error with a
  // position.
  auto json = util::read_json_tree("{\"a\": 1,}");
  ASSERT_FALSE(json.has_value());
  const std::string detail = json.error().to_string();
  EXPECT_NE(detail.find("line 1 column"), std::string::npos) << detail;
  EXPECT_EQ(coded_error("auth.token_response_invalid", json.error()), "auth.token_response_invalid: " + detail);
  EXPECT_EQ(coded_error("ccd.unreachable", TransportError{7, " Could not connect to server "}),
            "ccd.unreachable: Could not connect to server");
}

// The shared pointer makes the error's lifetime visible, because its use count shows whether a
// copy is still alive.
struct HeldError {
  std::shared_ptr<int> resource;
  std::string text;
};
// HeldError has no message member; this overload, found through the argument's namespace, supplies
// the text.
std::string display_text(const HeldError& e) { return e.text; }

TEST(CodedError, ReleasesAnErrorHandedOverByValueEvenWhenItsTextIsBlank) {
  auto resource = std::make_shared<int>(7);
  EXPECT_EQ(coded_error("diag.bundle_failed", HeldError{resource, " \n "}), "diag.bundle_failed");
  // The temporary raised the count to 2, and after the call only the local pointer is left.
  EXPECT_EQ(resource.use_count(), 1);

  // Passed by reference: the caller keeps it.
  const HeldError kept{resource, "still mine"};
  EXPECT_EQ(coded_error("diag.bundle_failed", kept), "diag.bundle_failed: still mine");
  // One owner is the local pointer and the other is the kept error, which the call neither moved
  // from nor released.
  EXPECT_EQ(resource.use_count(), 2);
}

}  // namespace
}  // namespace pallacor::lib
