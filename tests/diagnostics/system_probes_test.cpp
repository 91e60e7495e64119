/*
 * Checks how the system and service probes turn tool output into JSON, and what they report when a
 * tool gives nothing useful. Most tests put a fake process runner into a probe environment, script
 * its answers by program path, and read back the recorded calls. The last test lets a real script
 * hang instead, to show that the time limit works on an actual process.
 */
#include "diagnostics/system_probes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "platform/process/fake/fake_process_runner.h"
#include "testkit/temp_dir.h"

namespace pallacor::diagnostics {
namespace {

using namespace std::chrono_literals;
using platform::process::fake::FakeProcessRunner;

// The os-release file lives in the caller's directory, so `dir` must outlast every use of the
// returned environment. The runner is shared, which lets the test add answers or read calls after
// the environment is built.
ProbeEnvironment fake_env(const std::shared_ptr<FakeProcessRunner>& runner, const testkit::TempDir& dir) {
  ProbeEnvironment env;
  env.runner = runner;
  env.os_release = dir.write("os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
  env.hostname = [] { return std::string("desk-7"); };
  env.local_ip = [] { return std::optional<std::string>("192.168.1.20"); };
  return env;
}

TEST(SystemProbes, ClientAndServiceFromToolOutput) {
  testkit::TempDir dir;
  auto runner = std::make_shared<FakeProcessRunner>();
  runner->answer("/usr/bin/ip", FakeProcessRunner::exited(0, "2: eth0    inet 192.168.1.20/24 scope global eth0\n"),
                 "-o");
  runner->answer("/usr/bin/systemctl",
                 FakeProcessRunner::exited(0, "LoadState=loaded\nActiveState=active\nMainPID=77\nExecStart=\n"));
  const auto env = fake_env(runner, dir);

  const auto client = to_json(collect_system_info(env));
  EXPECT_EQ(client.dump(), util::JsonValue::parse(R"({"allIpv4":["eth0: 192.168.1.20"],"arch":"x86_64",
      "hostname":"desk-7","localIp":"192.168.1.20","osEdition":null,"osName":"Debian GNU/Linux","osVersion":"12",
      "webview2Version":null,"webviewKind":"WebKitGTK","webviewVersion":null})")
                               .dump());

  // The window's web view names its version; both keys carry it.
  auto with_window = env;
  with_window.webview_version = [] { return std::optional<std::string>("2.44.1"); };
  const auto windowed = to_json(collect_system_info(with_window));
  EXPECT_EQ(windowed["webviewVersion"], "2.44.1");
  EXPECT_EQ(windowed["webview2Version"], "2.44.1");

  const auto service = to_json(collect_service_info(env));
  // ActiveState=active is shown as "Running", MainPID=77 becomes a number, and the empty ExecStart
  // gives null rather than an empty path.
  EXPECT_EQ(service["serviceState"], "Running");
  EXPECT_EQ(service["servicePid"], 77);
  EXPECT_EQ(service["serviceBinaryPath"], nullptr);
  EXPECT_EQ(service.size(), 8u);

  // The tools get argument vectors with their full paths and the limit.
  for (const auto& call : runner->calls()) {
    // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
    // list holds the calls of all three collections above, because the copied environment shares
    // the runner.
    EXPECT_EQ(call.program.rfind("/usr/bin/", 0), 0u);
    EXPECT_EQ(call.time_limit, kProbeTimeLimit);
  }
}

TEST(SystemProbes, EventCountIsClamped) {
  testkit::TempDir dir;
  auto runner = std::make_shared<FakeProcessRunner>();
  runner->answer("/usr/bin/journalctl", FakeProcessRunner::exited(0, ""));
  const auto env = fake_env(runner, dir);
  // The first pair is spelled out so that the list's element type can be deduced; the others are
  // plain braces. The accepted range is 1 to 500: 0 is raised to 1 and 501 lowered to 500.
  for (const auto& [count, sent] : {std::pair{0u, "1"}, {1u, "1"}, {50u, "50"}, {500u, "500"}, {501u, "500"}}) {
    // Empty output with exit code 0 counts as success with a message, not as an error.
    EXPECT_EQ(query_service_events(count, env).value(), "Keine Events gefunden (journal/zelvo-service.service)");
    const auto args = runner->calls().back().args;
    EXPECT_EQ(args[3], sent) << count;
  }
}

// A hung tool must not fail the whole collection: the system and service probes still return a
// record with empty or "Unknown" fields, while the event query, which has nothing else to return,
// gives an error naming the tool.
TEST(SystemProbes, EveryProbeFallsBackWhenItsToolsHang) {
  testkit::TempDir dir;
  auto runner = std::make_shared<FakeProcessRunner>();
  for (const char* tool : {"/usr/bin/ip", "/usr/bin/systemctl", "/usr/bin/journalctl"}) {
    runner->answer(tool, FakeProcessRunner::hung());
  }
  const auto env = fake_env(runner, dir);
  EXPECT_TRUE(collect_system_info(env).all_ipv4.empty());
  const auto service = collect_service_info(env);
  EXPECT_EQ(service.service_state, "Unknown");
  EXPECT_EQ(service.service_pid, std::nullopt);
  EXPECT_FALSE(service.tun_adapter_present);
  EXPECT_EQ(service.tun_adapter_status, std::nullopt);
  EXPECT_EQ(query_service_events(500, env).error(), "journalctl timed out: time limit passed");
}

TEST(SystemProbes, ARealHungToolIsEndedAtItsLimit) {
  testkit::TempDir dir;
  // `exec` replaces the shell with sleep, so ending the started process ends the sleeper too and
  // leaves no child behind.
  const auto tool = dir.write("systemctl", "#!/bin/sh\nexec sleep 30\n");
  ::chmod(tool.c_str(), 0755);
  ProbeEnvironment env;
  env.tool_dir = dir.path();
  env.time_limit = 200ms;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(collect_service_info(env).service_state, "Unknown");
  // The bound lies well above the 200 ms limit, to allow for a slow machine, and well below the 30
  // s sleep, so passing it means the tool was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
}  // namespace pallacor::diagnostics
