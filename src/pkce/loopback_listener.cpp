#include "pkce/loopback_listener.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "lib/log.h"
#include "pkce/callback_request.h"

namespace pallacor::pkce {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::chrono::seconds kConnectionIdleLimit{30};
constexpr std::size_t kRequestBodyLimitBytes = 64 * 1024;

std::shared_ptr<spdlog::logger> logger() { return log::target("zelvo_gateway_lib::pkce"); }

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(ListenerOptions options, tcp::acceptor acceptor, asio::io_context& ioc,
           std::chrono::steady_clock::time_point deadline)
      : options_(std::move(options)), ioc_(ioc), acceptor_(std::move(acceptor)), deadline_(deadline) {}

  void run() {
    accept_next();
    bool watch_cancel = static_cast<bool>(options_.poll_cancel);
    LoopbackOutcome outcome;
    for (;;) {
      if (watch_cancel) {
        const CancelPoll poll = options_.poll_cancel();
        if (poll == CancelPoll::Signalled) {
          outcome = LoopbackOutcome::cancelled();
          break;
        }
        if (poll == CancelPoll::SenderGone) watch_cancel = false;
      }
      if (options_.clock->steady_now() >= deadline_) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options_.deadline);
        logger()->info("[pkce] no callback within {}s, closing the listener", seconds.count());
        outcome = LoopbackOutcome::timed_out();
        break;
      }
      ioc_.run_for(kReceiveWait);
      if (result_) {
        outcome = std::move(*result_);
        break;
      }
    }
    finished_ = true;
    beast::error_code ignored;
    acceptor_.close(ignored);
    if (options_.deliver) options_.deliver(std::move(outcome));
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
                         if (ec != http::error::end_of_stream && ec != beast::error::timeout &&
                             !self->finished_) {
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
    if (result_) verdict = CallbackVerdict{};  // the attempt is over; later requests get nothing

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
                      [self = shared_from_this(), stream, ex,
                       outcome = std::move(verdict.outcome)](beast::error_code, std::size_t) mutable {
                        beast::error_code ignored;
                        stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
                        if (outcome && !self->result_) {
                          self->result_ = std::move(outcome);
                          self->ioc_.stop();
                        }
                      });
  }

  ListenerOptions options_;
  asio::io_context& ioc_;
  tcp::acceptor acceptor_;
  std::chrono::steady_clock::time_point deadline_;
  std::optional<LoopbackOutcome> result_;
  bool finished_ = false;
};

}  // namespace

Expected<std::uint16_t> start_loopback_listener(ListenerOptions options) {
  auto ioc = std::make_unique<asio::io_context>(1);
  tcp::acceptor acceptor(*ioc);
  beast::error_code ec;
  acceptor.open(tcp::v4(), ec);
  if (!ec) acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
  if (ec) return unexpected("loopback bind failed: " + ec.message());
  const tcp::endpoint local = acceptor.local_endpoint(ec);
  if (ec) return unexpected("cannot read port: " + ec.message());
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return unexpected("loopback listen failed: " + ec.message());

  // The deadline runs from now, not from whenever the thread gets going.
  const auto deadline = options.clock->steady_now() + options.deadline;
  try {
    std::thread([ioc = std::move(ioc), acceptor = std::move(acceptor), options = std::move(options),
                 deadline]() mutable {
      auto listener = std::make_shared<Listener>(std::move(options), std::move(acceptor), *ioc, deadline);
      listener->run();
      // Pending handlers hold the listener; destroying the context with
      // them still queued releases everything on this thread.
      ioc->stop();
      listener.reset();
    }).detach();
  } catch (const std::system_error& e) {
    return unexpected(std::string("loopback thread failed: ") + e.what());
  }
  return local.port();
}

}  // namespace pallacor::pkce
