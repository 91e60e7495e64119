// The service channel on Linux: a Unix-domain stream socket at a fixed path
// in a root-owned folder. The service end is accepted only when the kernel
// reports (SO_PEERCRED) that the process listening on it runs under the
// expected uid, root in production: a socket file can be replaced by anyone
// with write access to its folder, the peer's credentials cannot be faked.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/service_pipe/service_pipe.h"

namespace pallacor::platform::service_pipe {

inline constexpr std::string_view kServiceSocketPath = "/run/zelvo-vpn/zelvo-vpn.sock";
inline constexpr uid_t kServiceOwnerUid = 0;  // root, the system account

class UnixSocketPipeConnector final : public PipeConnector {
 public:
  // Tests pass the path of their double and their own uid.
  explicit UnixSocketPipeConnector(std::string path = std::string(kServiceSocketPath),
                                   uid_t expected_owner_uid = kServiceOwnerUid);

  boost::asio::awaitable<Expected<std::shared_ptr<PipeStream>, OpenError>> open(
      boost::asio::any_io_executor executor) override;

 private:
  std::string path_;
  uid_t expected_owner_uid_;
};

}  // namespace pallacor::platform::service_pipe
