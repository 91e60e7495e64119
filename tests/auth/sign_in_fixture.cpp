/*
 * Builds the one sign-in world of the test process and gives it a fresh signed-out session on
 * request. The constructor sets up what lasts: runtime, flows, device key and the shared session
 * object. reset then replaces the session's value and environment and brings flow, events and
 * counters back to a known start, so it has to run before a test signs in through this world. The
 * two wait functions poll for results that background work delivers later.
 */
#include "sign_in_fixture.h"

#include <thread>

#include "device_key/stored_device_key.h"
#include "revocation/session_ending.h"
#include "platform/keystore/fake/fake_key_storage.h"
#include "util/random.h"

namespace pallacor::auth::testing {

SignInWorld::SignInWorld() {
  runtime.start();
  flow::init(std::make_unique<flow::FlowOrchestrator>(app));
  // The storage is static so that it outlives the constructor, as the key opened from it does.
  static platform::keystore::fake::FakeKeyStorage storage;
  auto key = device_key::open_stored_device_key(storage, platform::keystore::ProviderKind::software, "test-key", true);
  if (!key) throw std::runtime_error("no test device key: " + key.error().text);
  device_key = std::shared_ptr<device_key::DeviceKey>(std::move(*key));
  auth = std::make_shared<SharedAuthManager>();
  // App and world share one session object. That is why reset assigns a new value into it and does
  // not create another object.
  app->states().manage<SharedAuthManager>("auth", auth);
}

SignInWorld& SignInWorld::get() {
  // The world is never deleted, so no destructor runs at exit while runtime threads may still use
  // it.
  static SignInWorld* world = new SignInWorld();  // lives to the process's end
  return *world;
}

void SignInWorld::reset(const std::string& keycloak_url, const std::string& ca_pem, const util::Clock& clock) {
  // The clock is kept as a pointer, so a clock passed in by a test must live as long as this
  // session is used.
  proofs = dpop::ProofContext{[key = device_key]() -> Expected<std::shared_ptr<device_key::DeviceKey>> { return key; },
                              &clock, [] { return util::random_u64(); }};
  AuthEnvironment env;
  env.clock = &clock;
  // The proof context is read through the world at each call, so a proof always uses the context
  // set by the latest reset.
  env.make_proof = [this](std::string_view method, std::string_view url, std::optional<std::string_view> token,
                          std::optional<std::string_view> nonce) {
    return dpop::build_dpop_proof(proofs, method, url, token, nonce);
  };
  env.page_context = [] { return pkce::PageContext{true, "Pallacor"}; };
  env.restore_main_window = [this](lib::AppHandle&) { ++restores; };
  env.end_refused_session = [] { revocation::end_session_refresh_refused(); };
  env.idp_client_options.extra_ca_pem = ca_pem;
  brand::KeycloakConfig keycloak{keycloak_url, "ovpn", "kestrawick-gateway-native",
                                 "https://gateway.example/gateway/callback"};
  with_session([&](AuthManager& a) {
    a = auth_manager_new(keycloak, std::nullopt, runtime.blocking_executor(), std::move(env));
    return 0;
  });
  flow::get().set_auth(flow::AuthLoggedOut{});
  app->clear_events();
  app->run_posted();
  // The counter is cleared last, because the posted work run just before could still raise it.
  restores = 0;
}

std::vector<std::string> SignInWorld::wait_for_events(std::string_view name, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<std::string> out;
  // The list is rebuilt on each round, so no payload is counted twice. After 20 s it may be
  // shorter than asked for, and the caller has to check its size.
  do {
    out.clear();
    for (auto& e : app->events_named(name)) out.push_back(e.payload);
    if (out.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < deadline);
  return out;
}

bool SignInWorld::wait_for_auth(const std::function<bool(const flow::AuthFlow&)>& pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The flow is sampled every 10 ms, so a state that lasts for less than that can be missed; wait
  // for states that stay.
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred(flow::get().snapshot().auth)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace pallacor::auth::testing
