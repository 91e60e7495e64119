/*
 * Runs the archive and bundle builders on controlled sources and inspects the zip bytes with real
 * command-line tools. Every test starts from sources(), which points at paths in a temporary
 * folder and at a process runner without answers, and then adds the files or values it is about.
 * The tests cover the list of reports, log redaction, repeatable output and the failures that stop
 * a bundle. The largest one sends secrets through the real logger and back, so it depends on the
 * logger being started, written to and stopped before the archive is built.
 */
#include "diagnostics/bundle_builder.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ccd/refusal.h"
#include "lib/coded_error.h"
#include "lib/log.h"
#include "lib/server_text.h"
#include "platform/process/fake/fake_process_runner.h"
#include "system_tool.h"
#include "testkit/temp_dir.h"
#include "util/clock.h"
#include "vpn/service_state.h"

namespace pallacor::diagnostics {
namespace {

using testing::tool;
using platform::process::fake::FakeProcessRunner;

class BundleBuilderTest : public ::testing::Test {
 protected:
  // Nothing named here is created on disk: a test that wants logs writes them under dir_ first.
  // The product name and the recipient are left as BundleSources sets them.
  BundleSources sources() {
    BundleSources s;
    s.app_version = "0.0.19";
    s.log_folder = dir_.path() / "logs";
    s.install_log = (dir_.path() / "install.log").string();
    s.executable = std::filesystem::path("/opt/Pallacor/pallacor");
    s.session = util::JsonValue{{"wanIp", ""}, {"auth", {{"email", nullptr}}}};
    s.probes.runner = runner_;  // no answers: every tool fails to start
    s.probes.os_release = dir_.path() / "no-os-release";
    s.probes.hostname = [] { return std::string("desk-7"); };
    s.probes.local_ip = [] { return std::optional<std::string>(); };
    s.connection_log = [] { return util::JsonValue{{"events", util::JsonValue::array()}}; };
    return s;
  }
  // Returns the unpacked bytes of one entry, which unzip -p writes to standard output without
  // extra text. Each call overwrites the same a.zip, so calls for different archives can be mixed
  // freely.
  std::string entry(const std::string& zip_bytes, const std::string& name) {
    const auto file = dir_.write("a.zip", zip_bytes);
    return tool("/usr/bin/unzip", {"-p", file.string(), name}).out;
  }
  // zipinfo -1 prints one bare name per line in archive order, so comparing the result also pins
  // the order of the entries.
  std::string names(const std::string& zip_bytes) {
    const auto file = dir_.write("a.zip", zip_bytes);
    return tool("/usr/bin/zipinfo", {"-1", file.string()}).out;
  }

  testkit::TempDir dir_;
  std::shared_ptr<FakeProcessRunner> runner_ = std::make_shared<FakeProcessRunner>();
};

TEST_F(BundleBuilderTest, WithoutLogsAndEventsOnlyTheSixReports) {
  const auto zip = build_diagnostics_archive(sources());
  ASSERT_TRUE(zip) << zip.error();
  EXPECT_EQ(names(*zip),
            "app_info.json\nclient_info.json\nvpn_diag.json\nhealth_checks.json\nsession.json\nconnection_log.json\n");
  // Compares raw text to pin the two-space indent and the first key. The 44 characters are 2 for
  // the brace and its newline, 26 for the version line and 16 up to the opening quote of the build
  // date, whose value differs between builds.
  EXPECT_EQ(entry(*zip, "app_info.json").substr(0, 44), "{\n  \"appVersion\": \"0.0.19\",\n  \"buildDate\": \"");
  const auto app = util::JsonValue::parse(entry(*zip, "app_info.json"));
  std::string keys;
  // Joins the keys as they are iterated, so a missing, extra or renamed key shows up in a single
  // comparison.
  for (auto it = app.begin(); it != app.end(); ++it) keys += it.key() + " ";
  EXPECT_EQ(keys, "appVersion buildDate gitCommit installDir platform shellVersion ");
  // The folder of the executable, /opt/Pallacor/pallacor without its last part.
  EXPECT_EQ(app["installDir"], "/opt/Pallacor");
  EXPECT_EQ(app["platform"], "linux");
  const auto service = util::JsonValue::parse(entry(*zip, "vpn_diag.json"));
  // No tool could start, so the service state is reported as unknown instead of failing the
  // archive.
  EXPECT_EQ(service["serviceState"], "Unknown");
  // Without health records the entry is still written, as an empty array.
  EXPECT_EQ(util::JsonValue::parse(entry(*zip, "health_checks.json")), util::JsonValue::array());
}

TEST_F(BundleBuilderTest, LogsAreRedactedAndEmptyOnesKept) {
  std::filesystem::create_directories(dir_.path() / "logs");
  // One line for each rule: a header line is replaced whole, while a URL loses only what follows
  // its question mark.
  dir_.write("logs/Pallacor.log", "x-api-key: k\nGET https://gw/api?code=1\n");
  // The set-aside log is empty on purpose; it must still get its own entry, so that an empty log
  // can be told from an absent one.
  dir_.write("logs/Pallacor_2026-01-01_00-00-00.log", "");
  dir_.write("install.log", "installed for bob@corp.example\n");
  auto s = sources();
  s.service_events = "event with password=hunter2";
  const auto zip = build_diagnostics_archive(s);
  ASSERT_TRUE(zip) << zip.error();
  // The entry names are fixed: Pallacor.log becomes app.log and the set-aside file app.prev.log,
  // whatever the product is called.
  EXPECT_EQ(entry(*zip, "logs/app.log"), "[redacted]\nGET https://gw/api?[redacted]\n");
  EXPECT_EQ(entry(*zip, "logs/app.prev.log"), "");
  EXPECT_EQ(entry(*zip, "logs/install.log"), "installed for b***@corp.example\n");
  EXPECT_EQ(entry(*zip, "logs/service_events.log"), "event with password=[redacted]");
}

// The line of `text` that holds `tag`; "" when none does.
std::string line_with(const std::string& text, const std::string& tag) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(tag) != std::string::npos) return line;
  }
  return "";
}

// A secret in a server text must not reach the bundle in any form the log
// file writes it: each sensitive name as key=value, JSON, debug print and
// JSON inside a JSON string, with an escaped quote inside the value, written
// by the logger (which doubles every backslash) to the log file and read
// back into the bundle's log entry. Every secret holds "LEAK".
TEST_F(BundleBuilderTest, SecretsTheLoggerWroteAreRedactedInTheLogEntry) {
  struct Case {
    std::string tag;
    std::string text;      // the server text as logged
    std::string redacted;  // the end of its line in the entry; "" when the whole line goes
  };
  std::vector<Case> cases;
  // Seventeen names in ten forms each give 170 logged lines, all checked in the one archive.
  for (const std::string n : {"code", "state", "session_code", "session_state", "access_token", "id_token",
                              "refresh_token", "token", "code_verifier", "code_challenge", "client_secret", "assertion",
                              "password", "passwd", "secret", "authorization", "dpop"}) {
    // The leading "case " and the closing colon keep tags from matching inside each other: "case
    // code/json:" is found neither in the session_code lines nor in the json-tab ones.
    const auto tag = [&](std::string_view form) { return "case " + n + "/" + std::string(form) + ":"; };
    cases.push_back({tag("kv"), n + "=LEAK0&keep=kept", n + "=[redacted]&keep=kept"});
    // The value holds an escaped quote, so a match that stopped at the first quote would leave
    // cretLEAK behind. The replacement also writes a space after the colon that the input did not
    // have.
    cases.push_back({tag("json"), R"({")" + n + R"(":"se\"cretLEAK","keep":"kept"})",
                     R"({")" + n + R"(": "[redacted]","keep":"kept"})"});
    // A header name before a colon takes its whole line.
    const bool header = n == "authorization" || n == "dpop";
    // For the other names the Some( wrapper is swallowed with the value but its closing
    // parenthesis stays, hence the lone ")" in the expected text.
    cases.push_back({tag("debug"), n + R"(: Some("se\"cretLEAK"), keep: "kept")",
                     header ? "" : n + R"(: "[redacted]"), keep: "kept")"});
    // The logger doubles each backslash, so the three before the inner quote become six in the
    // file and the single ones become two. The expected text keeps the doubled ones around the
    // placeholder.
    cases.push_back({tag("escaped-json"), R"({\")" + n + R"(\":\"se\\\"cretLEAK\",\"keep\":\"kept\"})",
                     R"({\\")" + n + R"(\\":\\"[redacted]\\",\\"keep\\":\\"kept\\"})"});
    // White space between the name and its value, which the log writes
    // escaped ("\t" as a backslash and a t).
    cases.push_back({tag("json-tab"), "{\"" + n + "\":\t\"se cretLEAK\",\"keep\":\"kept\"}",
                     "{\"" + n + R"(": "[redacted]","keep":"kept"})"});
    // Three values in one record, split from their names by a tab, a newline and a carriage
    // return. All are logged escaped, so the record stays on one line and each value must be
    // replaced separately.
    cases.push_back(
        {tag("json-blanks"),
         "{\"" + n + "\"\t:\t\"se cretLEAK\",\"" + n + "\":\n\"LEAK\",\"" + n + "\":\r\"LEAK\",\"keep\":\"kept\"}",
         "{\"" + n + R"(": "[redacted]",")" + n + R"(": "[redacted]",")" + n + R"(": "[redacted]","keep":"kept"})"});
    cases.push_back({tag("debug-tab"), n + ":\t\"se\\\"cretLEAK\", keep: \"kept\"",
                     header ? "" : n + R"(: "[redacted]", keep: "kept")"});
    // A quoted key=value goes whole, escaped quotes inside included.
    cases.push_back({tag("kv-quoted"), n + R"(="hunter2 \"LEAK\" x" keep=kept)", n + R"(="[redacted]" keep=kept)"});
    // The kind of quote is kept around the placeholder, and the text after the closing quote
    // survives.
    cases.push_back({tag("kv-apostrophe"), n + "='hunter2 LEAK' keep=kept", n + "='[redacted]' keep=kept"});
    cases.push_back({tag("kv-escaped"), n + R"(=\"hunter2 LEAK\" keep=kept)", n + R"(=\\"[redacted]\\" keep=kept)"});
  }

  auto s = sources();
  // The logger holds a pointer to this clock, so it has to live until stop_file_log has run.
  util::FakeClock clock;
  ASSERT_TRUE(log::start_file_log({s.product, *s.log_folder, &clock}).has_value());
  const auto ccd = log::target("zelvo_gateway_lib::ccd");
  // Writes the tag, one space and the text, which is the shape the check below looks for at the
  // end of the line.
  for (const auto& c : cases) ccd->warn("[ccd] {} {}", c.tag, c.text);
  // The texts of the faults found: a service's "connect" refusal and error
  // event quoting JSON, and a gateway 401 detail holding two secrets.
  const auto vpn = log::target("zelvo_gateway_lib::vpn");
  vpn->warn("[vpn] Connect failed: {}",
            lib::cut_server_text(lib::coded_error_text("vpn.connect_failed", R"({\"client_secret\":\"cs-LEAK\"})")));
  vpn->error("[vpn] Error: {}",
             lib::cut_server_text(vpn::service_error_code(
                 "auth_failed", R"(upstream {\"error\":\"invalid_grant\",\"refresh_token\":\"rt-LEAK\"})")));
  // Called for the line it logs; the returned classification is not needed here.
  ccd::classify_unauthorized({}, R"(Invalid token: {\"access_token\":\"at-LEAK\",\"refresh_token\":\"rt-LEAK\"})");
  // Logging ends before the archive is built, so the file that is read back is complete.
  log::stop_file_log();

  const auto zip = build_diagnostics_archive(s);
  ASSERT_TRUE(zip) << zip.error();
  // The unredacted file is read only to show the original line when a check fails.
  const std::string logged = dir_.read("logs/" + s.product + ".log");
  const std::string bundled = entry(*zip, "logs/app.log");
  for (const auto& c : cases) {
    const std::string line = line_with(bundled, c.tag);
    // A line that was redacted whole has lost its tag too, so the search must come back empty.
    if (c.redacted.empty()) {
      EXPECT_EQ(line, "") << line_with(logged, c.tag);
    } else {
      // Compares only the end of the line, since the logger puts its own prefix before the
      // message.
      EXPECT_TRUE(line.ends_with(" " + c.tag + " " + c.redacted)) << line_with(logged, c.tag) << "\n" << line;
    }
  }
  EXPECT_TRUE(line_with(bundled, "[vpn] Connect failed:")
                  .ends_with(R"(vpn.connect_failed: {\\"client_secret\\":\\"[redacted]\\"})"))
      << bundled;
  EXPECT_TRUE(line_with(bundled, "[vpn] Error:")
                  .ends_with(R"(upstream {\\"error\\":\\"invalid_grant\\",\\"refresh_token\\":\\"[redacted]\\"})"))
      << bundled;
  EXPECT_TRUE(
      line_with(bundled, "[ccd] token rejected:")
          .ends_with(R"(Invalid token: {\\"access_token\\":\\"[redacted]\\",\\"refresh_token\\":\\"[redacted]\\"})"))
      << bundled;
  // A final sweep over the whole entry, which also catches a secret on a line that no case looks
  // up.
  EXPECT_EQ(bundled.find("LEAK"), std::string::npos) << line_with(bundled, "LEAK");
}

TEST_F(BundleBuilderTest, IdenticalInputsGiveIdenticalArchives) {
  // Compares the plain archives byte for byte. Sealed bundles could not be compared this way,
  // because age encrypts with fresh random keys each time.
  EXPECT_EQ(build_diagnostics_archive(sources()).value(), build_diagnostics_archive(sources()).value());
}

TEST_F(BundleBuilderTest, UnreadableLogFailsTheWholeBundle) {
  // A folder in place of the log file fails to read for every user, root included, which a file
  // without permissions would not.
  std::filesystem::create_directories(dir_.path() / "logs" / "Pallacor.log");
  const auto r = build_diagnostics_bundle(sources());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "read " + (dir_.path() / "logs" / "Pallacor.log").string() + ": Is a directory");
}

TEST_F(BundleBuilderTest, BadRecipientFailsAfterTheProbes) {
  auto s = sources();
  s.recipient = "age1notakey";
  const auto r = build_diagnostics_bundle(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("support key invalid: ", 0), 0u);
  // Recorded calls show that the probes ran before the key was rejected, so a bad recipient is not
  // noticed early.
  EXPECT_FALSE(runner_->calls().empty());
}

}  // namespace
}  // namespace pallacor::diagnostics
