// The local channel to the privileged VPN service: a byte stream opened by
// a connector that refuses the channel unless the service end belongs to the
// system account. Windows uses a named pipe; Linux a Unix-domain socket.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "util/expected.h"

namespace pallacor::platform::service_pipe {

// One open connection. A read and a write may be outstanding at the same
// time (the reader and the writer task each use one direction).
class PipeStream {
 public:
  virtual ~PipeStream() = default;
  // Up to buffer.size() bytes; 0 means the service closed its end.
  virtual boost::asio::awaitable<Expected<std::size_t>> read_some(std::span<char> buffer) = 0;
  // Every byte, continuing after partial writes; the error is the system's
  // text.
  virtual boost::asio::awaitable<Expected<void>> write_all(std::string_view bytes) = 0;
  // Ends both directions so that the service sees the connection go and any
  // outstanding read or write completes.
  virtual void shut_down() = 0;
};

struct OpenError {
  enum class Kind {
    kCannotOpen,       // detail: the system's error text
    kOwnerUnreadable,  // code: the system's error number
    kNotSystemOwned,
  };
  Kind kind;
  std::string detail;
  int code = 0;
};

class PipeConnector {
 public:
  virtual ~PipeConnector() = default;
  // Opens the channel and checks who owns the service end; the stream's I/O
  // runs on `executor`.
  virtual boost::asio::awaitable<Expected<std::shared_ptr<PipeStream>, OpenError>> open(
      boost::asio::any_io_executor executor) = 0;
};

// The connector to this computer's VPN service (its fixed, root-owned
// channel).
std::shared_ptr<PipeConnector> system_pipe_connector();

}  // namespace pallacor::platform::service_pipe
