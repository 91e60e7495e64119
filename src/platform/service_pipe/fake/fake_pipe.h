// A service channel for tests without a listening service: each open hands
// out one end of a connected socket pair and keeps the other end for the
// test, which plays the service on it. Opens can be refused and writes made
// to fail, the cases a live socket cannot produce on demand.
#pragma once

#include <boost/asio/local/stream_protocol.hpp>

#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "platform/service_pipe/service_pipe.h"

namespace pallacor::platform::service_pipe {

class FakePipeConnector final : public PipeConnector {
 public:
  using Socket = boost::asio::local::stream_protocol::socket;

  boost::asio::awaitable<Expected<std::shared_ptr<PipeStream>, OpenError>> open(
      boost::asio::any_io_executor executor) override;

  // The next open fails with `error`.
  void refuse_next_open(OpenError error);
  // Every write on the next opened stream fails with `error_text`.
  void fail_writes_of_next_open(std::string error_text);
  // The service ends of the opened streams, oldest first; the test takes them
  // and reads and writes them as the service would (blocking calls are fine
  // on a socket pair).
  std::optional<Socket> take_service_end();
  int opens() const;

 private:
  mutable std::mutex mu_;
  std::optional<OpenError> refusal_;
  std::optional<std::string> write_failure_;
  std::deque<Socket> service_ends_;
  int opens_ = 0;
};

}  // namespace pallacor::platform::service_pipe
