#include "demo_settings.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "commands/command_env.h"
#include "platform/service_pipe/linux/unix_socket_pipe.h"
#include "vpn/connect_vpn.h"

namespace pallacor::demo {

namespace {

// Fixed by the demo build target (demo/CMakeLists.txt).
constexpr const char* kCaFile = PALLACOR_DEMO_RUN_DIR "/ca.pem";
constexpr const char* kServiceSocket = PALLACOR_DEMO_RUN_DIR "/vpn.sock";
constexpr uid_t kServiceOwnerUid = PALLACOR_DEMO_OWNER_UID;
constexpr const char* kGatewayConnectTo = "gateway.test:443:127.0.0.1:" PALLACOR_DEMO_GATEWAY_PORT;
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
  std::ifstream in(kCaFile);
  std::stringstream pem;
  pem << in.rdbuf();
  if (!in || pem.str().empty()) {
    std::fprintf(stderr, "pallacor-demo: no CA file at %s; start the demo with scripts/run.sh\n", kCaFile);
    std::exit(2);
  }
  http::ClientOptions trust;
  trust.extra_ca_pem = pem.str();
  parts.idp_trust = trust;
  trust.connect_to = {kGatewayConnectTo};
  parts.gateway_trust = trust;
  parts.wan_ip_trust = trust;
  // The connect's own WAN-address lookup goes to the gateway double too.
  parts.complete_commands = [trust](commands::CommandEnv& env) {
    env.complete_connect = [trust, before = std::move(env.complete_connect)](vpn::ConnectDeps& deps) {
      if (before) before(deps);
      deps.wan_trust = trust;
    };
  };
  parts.service_pipe.connector =
      std::make_shared<platform::service_pipe::UnixSocketPipeConnector>(service_socket_path(), kServiceOwnerUid);
}

}  // namespace pallacor::demo
