#include "diagnostics/bundle_builder.h"

#include <gtest/gtest.h>

#include "platform/process/fake/fake_process_runner.h"
#include "system_tool.h"
#include "testkit/temp_dir.h"

namespace pallacor::diagnostics {
namespace {

using testing::tool;
using platform::process::fake::FakeProcessRunner;

class BundleBuilderTest : public ::testing::Test {
 protected:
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
  std::string entry(const std::string& zip_bytes, const std::string& name) {
    const auto file = dir_.write("a.zip", zip_bytes);
    return tool("/usr/bin/unzip", {"-p", file.string(), name}).out;
  }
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
  EXPECT_EQ(entry(*zip, "app_info.json").substr(0, 44), "{\n  \"appVersion\": \"0.0.19\",\n  \"buildDate\": \"");
  const auto app = util::JsonValue::parse(entry(*zip, "app_info.json"));
  std::string keys;
  for (auto it = app.begin(); it != app.end(); ++it) keys += it.key() + " ";
  EXPECT_EQ(keys, "appVersion buildDate gitCommit installDir platform shellVersion ");
  EXPECT_EQ(app["installDir"], "/opt/Pallacor");
  EXPECT_EQ(app["platform"], "linux");
  const auto service = util::JsonValue::parse(entry(*zip, "vpn_diag.json"));
  EXPECT_EQ(service["serviceState"], "Unknown");
  EXPECT_EQ(util::JsonValue::parse(entry(*zip, "health_checks.json")), util::JsonValue::array());
}

TEST_F(BundleBuilderTest, LogsAreRedactedAndEmptyOnesKept) {
  std::filesystem::create_directories(dir_.path() / "logs");
  dir_.write("logs/Pallacor.log", "x-api-key: k\nGET https://gw/api?code=1\n");
  dir_.write("logs/Pallacor_2026-01-01_00-00-00.log", "");
  dir_.write("install.log", "installed for bob@corp.example\n");
  auto s = sources();
  s.service_events = "event with password=hunter2";
  const auto zip = build_diagnostics_archive(s);
  ASSERT_TRUE(zip) << zip.error();
  EXPECT_EQ(entry(*zip, "logs/app.log"), "[redacted]\nGET https://gw/api?[redacted]\n");
  EXPECT_EQ(entry(*zip, "logs/app.prev.log"), "");
  EXPECT_EQ(entry(*zip, "logs/install.log"), "installed for b***@corp.example\n");
  EXPECT_EQ(entry(*zip, "logs/service_events.log"), "event with password=[redacted]");
}

TEST_F(BundleBuilderTest, IdenticalInputsGiveIdenticalArchives) {
  EXPECT_EQ(build_diagnostics_archive(sources()).value(), build_diagnostics_archive(sources()).value());
}

TEST_F(BundleBuilderTest, UnreadableLogFailsTheWholeBundle) {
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
  EXPECT_FALSE(runner_->calls().empty());
}

}  // namespace
}  // namespace pallacor::diagnostics
