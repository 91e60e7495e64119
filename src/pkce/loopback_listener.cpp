#include "pkce/loopback_listener.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <memory>
#include <optional>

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

constexpr std::chrono::seconds kConnectionIdleLimit{30};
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
    acceptor_.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
      if (self->finished_ || ec == asio::error::operation_aborted) return;
      if (ec) {
        self->logger_receive_error(ec);
      } else {
        self->serve(std::make_shared<beast::tcp_stream>(std::move(socket)));
      }
      self->accept_next();
    });
  }

 private:
  struct Exchange {
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    http::response<http::string_body> response;
  };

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

  void logger_receive_error(const beast::error_code& ec) {
    logger()->warn("[pkce] loopback receive failed: {} — continuing", ec.message());
  }

  void serve(std::shared_ptr<beast::tcp_stream> stream) {
    auto ex = std::make_shared<Exchange>();
    ex->parser.body_limit(kRequestBodyLimitBytes);
    stream->expires_after(kConnectionIdleLimit);
    http::async_read(*stream, ex->buffer, ex->parser,
                     [self = shared_from_this(), stream, ex](beast::error_code ec, std::size_t) {
                       if (ec) {
                         // A browser's speculative connection that closes
                         // unused is no fault worth a warning.
                         if (ec != http::error::end_of_stream && ec != beast::error::timeout && !self->finished_) {
                           self->logger_receive_error(ec);
                         }
                         return;
                       }
                       self->answer(stream, ex);
                     });
  }

  void answer(const std::shared_ptr<beast::tcp_stream>& stream, const std::shared_ptr<Exchange>& ex) {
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
    http::async_write(*stream, response,
                      [self = shared_from_this(), stream, ex, outcome = std::move(verdict.outcome)](
                          beast::error_code, std::size_t) mutable {
                        beast::error_code ignored;
                        stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
                        if (outcome && !self->result_taken_) {
                          self->result_taken_ = true;
                          self->result_tx_.send(std::move(*outcome));
                        }
                      });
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
