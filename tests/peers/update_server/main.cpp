// The update server double on its own, for manual runs of the updater:
//   update_server_double [--port N] [--ca-out FILE] [--key-out FILE]
//                        [--version V] [--mode newer|equal|older|malformed|hang]
//                        [--no-content-length] [--tamper]
// Makes a throw-away minisign key pair, signs a small installer with it for
// the version the manifest offers (trusted comment "file:setup.exe
// version:V"),
// writes the test CA and the minisign public-key file when asked, prints
// the port it listens on (127.0.0.1) and serves until standard input closes.
// A port that is taken ends it at once with one line naming the port and
// code 1; --help prints the usage and ends with 0.
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>

#include "lib/app_identity.h"
#include "minisign_signer.h"
#include "update_server_double.h"
#include "util/base64.h"

namespace {

constexpr const char* kUsage =
    "usage: update_server_double [--port N] [--ca-out FILE] [--key-out FILE] [--version V]\n"
    "       [--mode newer|equal|older|malformed|hang] [--no-content-length] [--tamper]\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace pallacor::peers;
  int port = 0;
  std::string ca_out, key_out, mode = "newer", version;
  bool content_length = true, tamper = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--port" && has_value)
      port = std::atoi(argv[++i]);
    else if (arg == "--ca-out" && has_value)
      ca_out = argv[++i];
    else if (arg == "--key-out" && has_value)
      key_out = argv[++i];
    else if (arg == "--mode" && has_value)
      mode = argv[++i];
    else if (arg == "--version" && has_value)
      version = argv[++i];
    else if (arg == "--no-content-length")
      content_length = false;
    else if (arg == "--tamper")
      tamper = true;
    else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  const std::string installer(100'000, 'I');
  ManifestScript manifest;
  if (mode == "equal")
    manifest.version = std::string(pallacor::lib::kPackageVersion);
  else if (mode == "older")
    manifest.version = "0.0.1";
  else if (mode == "malformed")
    manifest.raw = "{\"version\": ";
  else if (mode == "hang")
    manifest.hang = true;
  else if (mode != "newer") {
    std::cerr << "unknown mode: " << mode << "\n";
    return 2;
  }
  if (!version.empty()) manifest.version = version;
  // Signed as the release signer does: the trusted comment names the file
  // and the version the manifest offers. The signer's folder, secret key
  // included, goes before serving starts: the demo's scripts stop the double
  // with a signal, which would leave it in the temporary folder.
  std::string public_key_file;
  {
    const MinisignSigner signer;
    manifest.signature = pallacor::util::base64_encode(signer.sign_release(installer, manifest.version));
    public_key_file = signer.public_key_file();
  }
  InstallerScript script;
  script.bytes = installer;
  script.content_length = content_length;
  if (tamper) script.tamper_at = installer.size() / 2;

  UpdateServerDouble server;
  server.set_manifest(manifest);
  server.set_installer(script);
  try {
    server.start(port);
  } catch (const std::exception& e) {
    std::cerr << "update_server_double: " << e.what() << "\n";
    return 1;
  }
  if (!ca_out.empty()) std::ofstream(ca_out) << server.ca_pem();
  if (!key_out.empty()) std::ofstream(key_out) << public_key_file;
  std::cout << "update server double listening on 127.0.0.1:" << server.port() << " as " << kUpdateHost << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server.stop();
  return 0;
}
