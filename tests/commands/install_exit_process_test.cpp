// The whole hand-over in a real client process: once the VPN service has
// taken the installer, the client ends with code 0 at once, leaving the
// service its lease and tunnel (no "release-lease", no "disconnect").
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fcntl.h>
#include <thread>

#include "minisign_signer.h"
#include "testkit/temp_dir.h"
#include "update_server_double.h"
#include "util/base64.h"
#include "vpn_service_double.h"

extern char** environ;

namespace pallacor {
namespace {

using namespace std::chrono_literals;

// Runs the child with its output in `log`; its exit status, or -1 when it
// did not end within a minute (it is then killed).
int run_child(std::vector<std::string> args, const std::string& log) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -2;
  int status = 0;
  for (int i = 0; i < 6000; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(10ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

TEST(InstallExitProcess, AcceptedInstallerEndsTheClientWithZeroAndNoCleanup) {
  testkit::TempDir dir;
  peers::MinisignSigner signer;
  peers::VpnServiceDouble service((dir.path() / "vpn.sock").string());
  service.set_update_public_key(signer.public_key_path().string());
  peers::UpdateServerDouble server;
  const std::string installer = "MZ" + std::string(50'000, 'x');
  peers::ManifestScript manifest;
  manifest.signature = util::base64_encode(signer.sign_release(installer, manifest.version));
  server.set_manifest(manifest);
  peers::InstallerScript script;
  script.bytes = installer;
  server.set_installer(script);
  server.start();
  const auto ca = dir.write("ca.pem", server.ca_pem());

  const std::string log = (dir.path() / "child.log").string();
  const int status = run_child({UPDATE_INSTALL_CHILD, service.socket_path(), ca.string(), server.connect_to().front(),
                                signer.public_key_setting(), (dir.path() / "updates").string()},
                               log);
  const std::string output = dir.read("child.log");
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;

  EXPECT_EQ(service.received_commands("hello").size(), 1u) << "the client held a lease";
  const auto taken = service.apply_updates();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_TRUE(taken.front().verified);
  EXPECT_EQ(taken.front().version, "9.9.9");
  EXPECT_TRUE(service.received_commands("release-lease").empty()) << output;
  EXPECT_TRUE(service.received_commands("disconnect").empty()) << output;
  EXPECT_NE(output.find("[exit] updater-triggered exit requested \u2014 skipping VPN cleanup"), std::string::npos)
      << output;
}

}  // namespace
}  // namespace pallacor
