// A gateway client talking to the gateway double on loopback: the double's
// CA trusted and "gateway.test:443" mapped to its port, DPoP proofs signed
// with a fresh test key so the double's proof check passes, and a runtime to
// run the calls on. Records of the log are captured for assertions.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ccd/ccd_client.h"
#include "dpop_check.h"
#include "gateway_double.h"
#include "lib/log_capture.h"
#include "runtime/runtime.h"

namespace pallacor::ccd::testing {

inline constexpr const char* kAccessToken = "at-1";

// Header values as the device key's signer makes them, from a test key;
// made, as the signer's are, on the blocking pool.
inline AuthHeaderSource test_auth_headers() {
  return [](std::string_view method, std::string_view url, std::string_view token,
            std::string_view scheme) -> Expected<AuthHeaders> {
    const runtime::Runtime* on = runtime::Runtime::current();
    EXPECT_TRUE(on && !on->is_runtime_thread()) << "headers made on the runtime thread";
    return AuthHeaders{std::string(scheme) + " " + std::string(token),
                       peers::make_test_dpop_proof({std::string(method), std::string(url), std::string(token)})};
  };
}

class GatewayClientTest : public ::testing::Test {
 protected:
  GatewayClientTest() {
    gateway_.start();
    runtime_.start();
  }
  ~GatewayClientTest() override {
    runtime_.stop();
    runtime_.join();
    gateway_.stop();
  }

  http::ClientOptions trust() const {
    http::ClientOptions o;
    o.extra_ca_pem = gateway_.ca_pem();
    o.connect_to = gateway_.connect_to();
    return o;
  }

  // A client of the double with the shipped brand's endpoint paths;
  // `options` replaces trust() (an untrusted CA, a closed port, short limits).
  std::unique_ptr<CcdClient> client(
      std::optional<std::string> config_endpoint = peers::GatewayDouble::url("/api/config"),
      std::string ccd_endpoint = peers::GatewayDouble::url("/api/ccd"), AuthHeaderSource headers = test_auth_headers(),
      std::optional<http::ClientOptions> options = std::nullopt) {
    return std::make_unique<CcdClient>(std::move(ccd_endpoint), std::move(config_endpoint),
                                       runtime_.blocking_executor(), std::move(headers),
                                       options ? *std::move(options) : trust());
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return runtime_.block_on(std::move(task));
  }

  // A scripted JSON answer.
  static peers::ScriptedAnswer answer(int status, std::string body,
                                      std::vector<std::pair<std::string, std::string>> headers = {}) {
    peers::ScriptedAnswer a;
    a.status = status;
    a.body = std::move(body);
    a.headers = std::move(headers);
    return a;
  }

  // A scripted plain-text answer.
  static peers::ScriptedAnswer text_answer(int status, std::string body) {
    return peers::ScriptedAnswer{status, {}, std::move(body), "text/plain"};
  }

  // The captured messages at `level` that begin with "[ccd]".
  std::vector<std::string> ccd_lines(spdlog::level::level_enum level) const {
    std::vector<std::string> out;
    for (auto& m : capture_.messages(level))
      if (m.starts_with("[ccd]")) out.push_back(m);
    return out;
  }

  peers::GatewayDouble gateway_;
  runtime::Runtime runtime_;
  log::LogCapture capture_;
};

}  // namespace pallacor::ccd::testing
