// A double of the update server for tests and manual runs: HTTPS/1.1 on
// 127.0.0.1 with a certificate from a CA made at run time, serving the
// release manifest ("/pallacor/latest.json") and the installer
// ("/download/setup.exe") as the test scripts them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testkit/test_ca.h"

namespace httplib {
class SSLServer;
}

namespace pallacor::peers {

// The host name the double's certificate is issued for.
inline constexpr const char* kUpdateHost = "updates.test";

struct ManifestScript {
  std::optional<std::string> raw;  // served as is instead of a built manifest (malformed text)
  std::string version = "9.9.9";
  std::optional<std::string> notes = std::string("Fixes and improvements");
  std::string signature;  // the manifest's signature member as given
  std::optional<std::uint64_t> size;  // none: the scripted installer's length
  std::string platform;   // "" takes the build's platform
  int status = 200;
  bool hang = false;  // never answers (until stop)
};

struct InstallerScript {
  std::string bytes;
  bool content_length = true;            // false: chunked, no announced length
  std::optional<std::size_t> tamper_at;  // this byte is flipped on the way out
  std::optional<std::size_t> announce;   // a Content-Length other than the size
  bool hang = false;                     // sends the head, then nothing (until stop)
  int status = 200;
};

class UpdateServerDouble {
 public:
  UpdateServerDouble();
  ~UpdateServerDouble();
  UpdateServerDouble(const UpdateServerDouble&) = delete;
  UpdateServerDouble& operator=(const UpdateServerDouble&) = delete;

  // Listens on 127.0.0.1 (0: a port the system picks) on a thread of its own.
  void start(int port = 0);
  // Releases hanging answers and stops.
  void stop();
  int port() const { return port_; }

  const std::string& ca_pem() const { return ca_.cert_pem(); }
  // connect-to mappings that send kUpdateHost:443 here.
  std::vector<std::string> connect_to() const;
  static std::string manifest_url();
  static std::string installer_url();
  // The manifest text the script gives (what the double serves).
  std::string manifest_text() const;

  void set_manifest(ManifestScript script);
  void set_installer(InstallerScript script);
  std::size_t requests_to(const std::string& path) const;

 private:
  testkit::TestCa ca_;
  testkit::IssuedCert server_cert_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mu_;
  std::condition_variable released_cv_;
  bool released_ = false;
  ManifestScript manifest_;
  InstallerScript installer_;
  std::vector<std::string> log_;
};

}  // namespace pallacor::peers
