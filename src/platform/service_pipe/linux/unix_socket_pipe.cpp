/*
 * Connects to the socket path, asks the kernel for the peer's uid and compares it, and only then
 * moves the socket into a stream. The caller therefore never gets to send a byte to a peer with
 * another uid, and an early return closes the connection as the local socket is destroyed. The
 * stream turns asio's error codes into Expected values, with an orderly close read as zero bytes.
 */
#include "platform/service_pipe/linux/unix_socket_pipe.h"

#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cerrno>
#include <utility>

namespace pallacor::platform::service_pipe {
namespace {

namespace asio = boost::asio;
using Socket = asio::local::stream_protocol::socket;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

class UnixSocketStream final : public PipeStream {
 public:
  explicit UnixSocketStream(Socket socket) : socket_(std::move(socket)) {}

  asio::awaitable<Expected<std::size_t>> read_some(std::span<char> buffer) override {
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()), kTuple);
    if (ec == asio::error::eof) co_return std::size_t{0};
    if (ec) co_return unexpected(ec.message());
    co_return n;
  }

  asio::awaitable<Expected<void>> write_all(std::string_view bytes) override {
    // asio::async_write loops over partial writes and EINTR itself.
    auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()), kTuple);
    (void)n;
    // Some bytes may have gone out before the failure and their count is not reported, so a caller
    // cannot resume from here.
    if (ec) co_return unexpected(ec.message());
    co_return Expected<void>{};
  }

  void shut_down() override {
    // With an error_code to fill, a second call or one after the peer has gone does not throw.
    boost::system::error_code ignored;
    socket_.shutdown(Socket::shutdown_both, ignored);
    socket_.cancel(ignored);
  }

 private:
  Socket socket_;
};

}  // namespace

UnixSocketPipeConnector::UnixSocketPipeConnector(std::string path, uid_t expected_owner_uid)
    : path_(std::move(path)), expected_owner_uid_(expected_owner_uid) {}

// Reads a member again after the connect has suspended, so the connector must outlive the
// coroutine.
asio::awaitable<Expected<std::shared_ptr<PipeStream>, OpenError>> UnixSocketPipeConnector::open(
    asio::any_io_executor executor) {
  Socket socket(executor);
  auto [ec] = co_await socket.async_connect(asio::local::stream_protocol::endpoint(path_), kTuple);
  if (ec) co_return unexpected(OpenError{OpenError::Kind::kCannotOpen, ec.message(), ec.value()});

  ucred peer{};
  socklen_t len = sizeof(peer);
  if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) {
    // Saved first, because building the error could overwrite errno.
    const int err = errno;
    co_return unexpected(OpenError{OpenError::Kind::kOwnerUnreadable, {}, err});
  }
  // No system call failed here, hence code 0. With uid 0 expected, a peer running as 1000 is
  // refused.
  if (peer.uid != expected_owner_uid_) co_return unexpected(OpenError{OpenError::Kind::kNotSystemOwned, {}, 0});
  co_return std::shared_ptr<PipeStream>(std::make_shared<UnixSocketStream>(std::move(socket)));
}

std::shared_ptr<PipeConnector> system_pipe_connector() { return std::make_shared<UnixSocketPipeConnector>(); }

}  // namespace pallacor::platform::service_pipe
