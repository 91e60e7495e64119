#include "pkce/loopback_listener.h"

#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <list>
#include <memory>
#include <optional>
#include <tuple>

#include "lib/log.h"
#include "pkce/callback_request.h"
#include "runtime/oneshot.h"

namespace pallacor::pkce {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// Another local user can open connections to the listener too, as many as
// they like, and leave them silent. Every connection is taken in at once, so
// the browser's never waits in the system's queue behind theirs; only so many
// stay open, and at that cap the oldest one whose request is not complete is
// closed to make room (a browser sends its whole request as it connects);
// one more stays open only while all of these are being answered. Each is
// held only briefly, and a failing accept (no descriptors left) neither
// spins nor floods the log.
constexpr std::size_t kMaxConnections = 16;
constexpr std::chrono::seconds kRequestHeadDeadline{5};  // request line and headers, from the accept
constexpr std::chrono::seconds kConnectionIdleLimit{30};  // the whole request, from the accept
constexpr std::chrono::milliseconds kAcceptBackoffMin{10};
constexpr std::chrono::milliseconds kAcceptBackoffMax{1000};
constexpr std::chrono::seconds kWarningInterval{10};
constexpr std::size_t kRequestBodyLimitBytes = 64 * 1024;

std::shared_ptr<spdlog::logger> logger() { return log::target("zelvo_gateway_lib::pkce"); }

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(ListenerOptions options, tcp::acceptor acceptor, runtime::TimerClock::time_point deadline)
      : options_(std::move(options)), acceptor_(std::move(acceptor)), deadline_(deadline) {
    auto [tx, rx] = runtime::oneshot<LoopbackOutcome>();
    result_tx_ = std::move(tx);
    result_rx_ = std::move(rx);
  }

  // Serves until the first of: a callback that ends the attempt, the cancel
  // signal, the deadline. Then stops accepting and delivers that outcome.
  static asio::awaitable<void> run(std::shared_ptr<Listener> self) {
    self->accept_next();
    LoopbackOutcome outcome = co_await self->await_outcome();
    self->finished_ = true;
    beast::error_code ignored;
    self->acceptor_.close(ignored);
    if (self->options_.deliver) self->options_.deliver(std::move(outcome));
  }

  void accept_next() {
    if (finished_) return;
    if (open_.size() >= kMaxConnections && oldest_incomplete() == open_.end()) {
      // Every open connection is being answered, which takes no waiting on
      // the peer: picked up again when one ends; meanwhile new connections
      // wait in the system's backlog, in order.
      accept_paused_ = true;
      return;
    }
    acceptor_.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
      if (self->finished_ || ec == asio::error::operation_aborted) return;
      if (ec) {
        self->warn_receive_error(ec);
        asio::co_spawn(self->options_.executor, accept_after_backoff(self), asio::detached);
        return;
      }
      self->accept_backoff_ = std::chrono::milliseconds(0);
      // The time limits run from the accept itself, not from whenever the
      // connection's task gets going.
      const auto accepted = self->options_.clock->now();
      self->make_room();
      // Counted from here, before the next accept completes.
      auto slot = std::make_unique<ConnectionSlot>(self, std::move(socket), accepted);
      asio::co_spawn(self->options_.executor, serve(self, std::move(slot)), asio::detached);
      self->accept_next();
    });
  }

 private:
  struct Exchange {
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    http::response<http::string_body> response;
  };

  struct Connection;
  using OpenConnections = std::list<std::shared_ptr<Connection>>;

  struct Connection {
    Connection(tcp::socket s, runtime::TimerClock::time_point at)
        : socket(std::make_shared<tcp::socket>(std::move(s))), accepted(at) {}
    std::shared_ptr<tcp::socket> socket;
    runtime::TimerClock::time_point accepted;
    // Read in full and being answered: never closed to make room.
    bool request_complete = false;
    // Its place among the open connections; false once closed to make room.
    bool counted = true;
    OpenConnections::iterator place;
  };

  // Counts a connection among the open ones from its accept to its end (or
  // until it is closed to make room); its end lets a paused accept go on.
  class ConnectionSlot {
   public:
    ConnectionSlot(std::shared_ptr<Listener> listener, tcp::socket socket, runtime::TimerClock::time_point accepted)
        : listener_(std::move(listener)), connection_(std::make_shared<Connection>(std::move(socket), accepted)) {
      connection_->place = listener_->open_.insert(listener_->open_.end(), connection_);
    }
    ~ConnectionSlot() {
      if (connection_->counted) listener_->open_.erase(connection_->place);
      if (listener_->accept_paused_) {
        listener_->accept_paused_ = false;
        listener_->accept_next();
      }
    }
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;
    Connection& connection() const { return *connection_; }

   private:
    std::shared_ptr<Listener> listener_;
    std::shared_ptr<Connection> connection_;
  };

  // The connection that has waited longest without completing its request.
  OpenConnections::iterator oldest_incomplete() {
    return std::find_if(open_.begin(), open_.end(), [](const auto& c) { return !c->request_complete; });
  }

  // At the cap, closes the oldest connections that have not completed their
  // request, so that a newcomer (the browser among them) is read at once
  // instead of waiting out their time limits. Its pending read then ends and
  // its task finishes; the descriptor is free already.
  void make_room() {
    while (open_.size() >= kMaxConnections) {
      const auto oldest = oldest_incomplete();
      if (oldest == open_.end()) return;
      (*oldest)->counted = false;
      beast::error_code ignored;
      (*oldest)->socket->close(ignored);
      open_.erase(oldest);
      if (!warned_full_) {
        warned_full_ = true;
        logger()->warn("[pkce] loopback connection limit reached, closing the oldest idle connections — continuing");
      }
    }
  }

  // A failing accept (out of descriptors, say) would fail again at once:
  // wait, longer after each failure in a row, before the next attempt.
  static asio::awaitable<void> accept_after_backoff(std::shared_ptr<Listener> self) {
    self->accept_backoff_ = std::clamp(self->accept_backoff_ * 2, kAcceptBackoffMin, kAcceptBackoffMax);
    const runtime::TimerClock& clock = *self->options_.clock;
    co_await clock.wait_until(clock.now() + self->accept_backoff_);
    self->accept_next();
  }

  // Closes the socket at `due` unless cancelled first: a read that races it
  // then ends with an error.
  static asio::awaitable<void> close_at(std::shared_ptr<tcp::socket> socket, const runtime::TimerClock* clock,
                                        runtime::TimerClock::time_point due) {
    co_await clock->wait_until(due);
    beast::error_code ignored;
    socket->close(ignored);
  }

  // Reads the request: its head by kRequestHeadDeadline, all of it by
  // kConnectionIdleLimit. False when the connection is to be dropped.
  asio::awaitable<bool> read_request(std::shared_ptr<tcp::socket> socket, runtime::TimerClock::time_point accepted,
                                     std::shared_ptr<Exchange> ex) {
    const runtime::TimerClock* clock = options_.clock;
    {
      auto read = http::async_read_header(*socket, ex->buffer, ex->parser, asio::as_tuple(asio::use_awaitable));
      auto timer = close_at(socket, clock, accepted + kRequestHeadDeadline);
      auto first = co_await (std::move(read) || std::move(timer));
      if (first.index() == 1) co_return false;
      if (!read_ok(std::get<0>(first))) co_return false;
    }
    if (ex->parser.is_done()) co_return true;
    auto read = http::async_read(*socket, ex->buffer, ex->parser, asio::as_tuple(asio::use_awaitable));
    auto timer = close_at(socket, clock, accepted + kConnectionIdleLimit);
    auto first = co_await (std::move(read) || std::move(timer));
    co_return first.index() == 0 && read_ok(std::get<0>(first));
  }

  bool read_ok(const std::tuple<beast::error_code, std::size_t>& result) {
    const auto& ec = std::get<0>(result);
    if (!ec) return true;
    // A browser's speculative connection that closes unused is no fault
    // worth a warning, nor one closed here to make room.
    if (ec != http::error::end_of_stream && ec != asio::error::operation_aborted && !finished_) {
      warn_receive_error(ec);
    }
    return false;
  }

  static asio::awaitable<void> serve(std::shared_ptr<Listener> self, std::unique_ptr<ConnectionSlot> slot) {
    auto socket = slot->connection().socket;
    auto ex = std::make_shared<Exchange>();
    ex->parser.body_limit(kRequestBodyLimitBytes);
    if (!co_await self->read_request(socket, slot->connection().accepted, ex)) {
      beast::error_code ignored;
      socket->close(ignored);
      co_return;
    }
    slot->connection().request_complete = true;
    co_await self->answer(socket, ex);
  }

  asio::awaitable<LoopbackOutcome> await_outcome() {
    const runtime::TimerClock& clock = *options_.clock;
    if (options_.cancelled) {
      auto first = co_await (result_rx_.receive() || options_.cancelled() || clock.wait_until(deadline_));
      if (first.index() == 0) co_return taken(std::get<0>(std::move(first)));
      if (first.index() == 1 && std::get<1>(first)) co_return LoopbackOutcome::cancelled();
      if (first.index() == 2) co_return timed_out();
      // The canceller went away without cancelling: no cancel can come.
    }
    auto rest = co_await (result_rx_.receive() || clock.wait_until(deadline_));
    if (rest.index() == 0) co_return taken(std::get<0>(std::move(rest)));
    co_return timed_out();
  }

  // The callback's outcome; the sender lives as long as the listener, so
  // there always is one.
  LoopbackOutcome taken(std::optional<LoopbackOutcome> outcome) { return outcome ? std::move(*outcome) : timed_out(); }

  LoopbackOutcome timed_out() const {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options_.deadline);
    logger()->info("[pkce] no callback within {}s, closing the listener", seconds.count());
    return LoopbackOutcome::timed_out();
  }

  // At most one warning per kWarningInterval; the next one tells how many
  // were left out.
  void warn_receive_error(const beast::error_code& ec) {
    const auto now = options_.clock->now();
    if (warned_once_ && now < next_warning_) {
      ++suppressed_warnings_;
      return;
    }
    warned_once_ = true;
    next_warning_ = now + kWarningInterval;
    if (suppressed_warnings_ == 0) {
      logger()->warn("[pkce] loopback receive failed: {} — continuing", ec.message());
    } else {
      logger()->warn("[pkce] loopback receive failed: {} — continuing ({} similar warnings left out)", ec.message(),
                     suppressed_warnings_);
      suppressed_warnings_ = 0;
    }
  }

  asio::awaitable<void> answer(std::shared_ptr<tcp::socket> socket, std::shared_ptr<Exchange> ex) {
    const auto& request = ex->parser.get();
    const std::string target(request.target());
    CallbackVerdict verdict = judge_callback(target, options_.expected_state);
    if (result_taken_) verdict = CallbackVerdict{};  // the attempt is over; later requests get nothing

    auto& response = ex->response;
    response.version(request.version());
    response.keep_alive(false);
    switch (verdict.answer) {
      case CallbackVerdict::Answer::NotFound:
        response.result(http::status::not_found);
        break;
      case CallbackVerdict::Answer::Success:
        response.result(http::status::ok);
        response.set(http::field::content_type, kPageContentType);
        response.body() = login_success_page(options_.pages);
        break;
      case CallbackVerdict::Answer::ErrorPage:
        response.result(http::status::bad_request);
        response.set(http::field::content_type, kPageContentType);
        response.body() = loopback_error_page(verdict.page, options_.pages, verdict.error_name);
        if (verdict.page == LoopbackErrorKind::StateMismatch) {
          logger()->warn("[pkce] loopback state mismatch — ignoring request, continuing to listen");
        } else if (verdict.page == LoopbackErrorKind::MissingCode) {
          logger()->warn("[pkce] loopback got valid state but no code — ignoring, continuing to listen");
        }
        break;
    }
    response.prepare_payload();

    // The outcome is taken only once the browser has its answer (or is gone).
    co_await http::async_write(*socket, response, asio::as_tuple(asio::use_awaitable));
    beast::error_code ignored;
    socket->shutdown(tcp::socket::shutdown_both, ignored);
    if (verdict.outcome && !result_taken_) {
      result_taken_ = true;
      result_tx_.send(std::move(*verdict.outcome));
    }
  }

  ListenerOptions options_;
  tcp::acceptor acceptor_;
  runtime::TimerClock::time_point deadline_;
  // The first callback that ends the attempt, handed to run(). Every member
  // is touched on the runtime thread only.
  runtime::OneshotSender<LoopbackOutcome> result_tx_;
  runtime::OneshotReceiver<LoopbackOutcome> result_rx_;
  bool result_taken_ = false;
  bool finished_ = false;
  OpenConnections open_;  // in the order of accepting
  bool accept_paused_ = false;
  bool warned_full_ = false;
  std::chrono::milliseconds accept_backoff_{0};
  bool warned_once_ = false;
  runtime::TimerClock::time_point next_warning_{};
  std::size_t suppressed_warnings_ = 0;
};

}  // namespace

Expected<std::uint16_t> start_loopback_listener(ListenerOptions options) {
  tcp::acceptor acceptor(options.executor);
  beast::error_code ec;
  acceptor.open(tcp::v4(), ec);
  if (!ec) acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
  if (ec) return unexpected("loopback bind failed: " + ec.message());
  const tcp::endpoint local = acceptor.local_endpoint(ec);
  if (ec) return unexpected("cannot read port: " + ec.message());
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return unexpected("loopback listen failed: " + ec.message());

  // The deadline runs from now, not from whenever the task gets going.
  const auto deadline = options.clock->now() + options.deadline;
  auto executor = options.executor;
  auto listener = std::make_shared<Listener>(std::move(options), std::move(acceptor), deadline);
  asio::co_spawn(executor, Listener::run(std::move(listener)), asio::detached);
  return local.port();
}

}  // namespace pallacor::pkce
