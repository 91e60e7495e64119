// A signed-out process for sign-in tests: runtime, recording shell, flows,
// the session registered as managed state "auth", and a device key for
// DPoP proofs. One per test process (the flows are process-wide); each test
// gets a fresh session.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "auth/auth_manager.h"
#include "auth/refresh.h"
#include "device_key/device_key.h"
#include "dpop/dpop_proof.h"
#include "flow/orchestrator.h"
#include "runtime/runtime.h"
#include "runtime/timer_clock.h"
#include "testkit/recording_app.h"

namespace pallacor::auth::testing {

struct SignInWorld {
  runtime::Runtime runtime;
  std::shared_ptr<testkit::RecordingApp> app = std::make_shared<testkit::RecordingApp>();
  std::shared_ptr<SharedAuthManager> auth;
  std::shared_ptr<device_key::DeviceKey> device_key;
  dpop::ProofContext proofs;
  int restores = 0;

  // The one world of this process.
  static SignInWorld& get();

  // A fresh signed-out session for a provider at `keycloak_url`, trusting
  // `ca_pem`; `clock` drives ages and proofs, `deadline_clock` the wait for
  // the browser's callback.
  void reset(const std::string& keycloak_url, const std::string& ca_pem,
             const util::Clock& clock = util::system_clock(),
             const runtime::TimerClock& deadline_clock = runtime::system_timer_clock());

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return runtime.block_on(std::move(task));
  }
  // Runs `f` on the locked session.
  template <class F>
  auto with_session(F f) {
    return run(locked(auth, std::move(f)));
  }

  // The payloads of the events called `name`, once there are at least
  // `count` of them (or after 20 s): events follow the flow change.
  std::vector<std::string> wait_for_events(std::string_view name, std::size_t count);

  // Waits until the auth flow satisfies `pred` (up to 20 s).
  bool wait_for_auth(const std::function<bool(const flow::AuthFlow&)>& pred);

 private:
  SignInWorld();
  template <class F>
  static boost::asio::awaitable<std::invoke_result_t<F, AuthManager&>> locked(std::shared_ptr<SharedAuthManager> s,
                                                                              F f) {
    auto guard = co_await s->mutex.lock();
    co_return f(s->value);
  }
};

// A token refresh under the session's lock, as the client's callers take it.
inline boost::asio::awaitable<Expected<UserInfo>> locked_refresh(std::shared_ptr<SharedAuthManager> shared) {
  auto guard = co_await shared->mutex.lock();
  co_return co_await refresh_tokens(shared->value);
}

}  // namespace pallacor::auth::testing
