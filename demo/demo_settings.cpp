#include "demo_settings.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "commands/command_env.h"
#include "platform/service_pipe/linux/unix_socket_pipe.h"
#include "update/updater.h"
#include "util/base64.h"
#include "vpn/connect_vpn.h"

namespace pallacor::demo {

namespace {

// Fixed by the demo build target (demo/CMakeLists.txt).
constexpr const char* kCaFile = PALLACOR_DEMO_RUN_DIR "/ca.pem";
constexpr const char* kServiceSocket = PALLACOR_DEMO_RUN_DIR "/vpn.sock";
constexpr uid_t kServiceOwnerUid = PALLACOR_DEMO_OWNER_UID;
constexpr const char* kGatewayConnectTo = "gateway.test:443:127.0.0.1:" PALLACOR_DEMO_GATEWAY_PORT;
// The update server double: its manifest, the CA of its certificate and the
// public key of the throw-away key it signs with, both written at its start.
constexpr const char* kUpdateManifest = "https://updates.test/pallacor/latest.json";
constexpr const char* kUpdateConnectTo = "updates.test:443:127.0.0.1:" PALLACOR_DEMO_UPDATE_PORT;
constexpr const char* kUpdateCaFile = PALLACOR_DEMO_RUN_DIR "/update-ca.pem";
constexpr const char* kUpdateKeyFile = PALLACOR_DEMO_RUN_DIR "/update-key.pub";

// The whole file, or "" when it cannot be read.
std::string read_file(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return in ? text.str() : std::string();
}

// The longest path a Unix socket address holds (sun_path less its NUL).
constexpr std::size_t kUnixSocketPathMax = 107;

// The run folder's "vpn.sock" is a link to the double's socket in a short
// folder of its own: the build folder's path may be too long for a socket
// address. The link's target is what is connected to; the owner check on
// the listening process stays what it is.
std::string service_socket_path() {
  std::error_code ec;
  const auto target = std::filesystem::canonical(kServiceSocket, ec);
  std::string path = ec ? std::string(kServiceSocket) : target.string();
  if (path.size() > kUnixSocketPathMax) {
    std::fprintf(stderr, "pallacor-demo: the service socket path %s has %zu bytes, longer than the %zu a Unix socket "
                 "address holds; start the demo with scripts/run.sh\n", path.c_str(), path.size(), kUnixSocketPathMax);
    std::exit(2);
  }
  return path;
}

}  // namespace

void apply_demo_settings(app::ClientParts& parts) {
  const std::string pem = read_file(kCaFile);
  if (pem.empty()) {
    std::fprintf(stderr, "pallacor-demo: no CA file at %s; start the demo with scripts/run.sh\n", kCaFile);
    std::exit(2);
  }
  http::ClientOptions trust;
  trust.extra_ca_pem = pem;
  parts.idp_trust = trust;
  trust.connect_to = {kGatewayConnectTo};
  parts.gateway_trust = trust;
  parts.wan_ip_trust = trust;
  // The update check asks the update server double, never the release
  // host. Without its files (a run that did not start it) the check fails
  // on the machine instead: no key verifies anything.
  update::UpdaterSettings update;
  update.endpoints = {kUpdateManifest};
  update.public_key = util::base64_encode(read_file(kUpdateKeyFile));
  update.http.extra_ca_pem = read_file(kUpdateCaFile);
  update.http.connect_to = {kUpdateConnectTo};
  // The connect's own WAN-address lookup goes to the gateway double too.
  parts.complete_commands = [trust, update](commands::CommandEnv& env) {
    env.complete_connect = [trust, before = std::move(env.complete_connect)](vpn::ConnectDeps& deps) {
      if (before) before(deps);
      deps.wan_trust = trust;
    };
    env.complete_update = [update](update::UpdaterSettings& settings) {
      settings.endpoints = update.endpoints;
      settings.public_key = update.public_key;
      settings.http = update.http;
    };
  };
  parts.service_pipe.connector =
      std::make_shared<platform::service_pipe::UnixSocketPipeConnector>(service_socket_path(), kServiceOwnerUid);
}

}  // namespace pallacor::demo
