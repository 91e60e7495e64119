// The client's own time in one VPN connect, against a gateway double and a
// VPN service double that answer at once: the CPU time of the client's
// threads (the runtime thread and the blocking pool) per connect, which
// leaves out whatever the peers spend, beside the wall time of the whole
// connect; and, per connect, the DPoP proofs, the TLS handshakes the
// gateway saw and the signatures of the device key (a software key here).
// Baseline: the same number of bare HTTPS requests to the same double.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <thread>

#include "ccd/device_registry.h"
#include "device_key/stored_device_key.h"
#include "dpop/dpop_proof.h"
#include "flow/orchestrator.h"
#include "gateway_double.h"
#include "measure_against.h"
#include "platform/keystore/fake/fake_key_storage.h"
#include "platform/service_pipe/linux/unix_socket_pipe.h"
#include "runtime/runtime.h"
#include "testkit/recording_app.h"
#include "util/random.h"
#include "vpn/connect_vpn.h"
#include "vpn_service_double.h"

namespace {

using namespace pallacor;
constexpr std::size_t kPoolThreads = 4;

// Counts the device key's signatures.
class CountingKey final : public device_key::DeviceKey {
 public:
  explicit CountingKey(std::shared_ptr<device_key::DeviceKey> inner) : inner_(std::move(inner)) {}
  const device_key::PublicKey& public_key() const override { return inner_->public_key(); }
  Expected<device_key::Signature> sign(std::span<const std::uint8_t> message) override {
    ++signatures;
    return inner_->sign(message);
  }
  device_key::KeyProtection protection() const override { return inner_->protection(); }
  Expected<void> delete_key() override { return inner_->delete_key(); }
  std::atomic<std::uint64_t> signatures{0};

 private:
  std::shared_ptr<device_key::DeviceKey> inner_;
};

double thread_cpu_seconds(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct World {
  World() {
    runtime.start();
    flow::init(std::make_unique<flow::FlowOrchestrator>(app));
    collect_thread_clocks();
    gateway.start();
    service.set_connect_events({});

    static platform::keystore::fake::FakeKeyStorage storage;
    auto opened =
        device_key::open_stored_device_key(storage, platform::keystore::ProviderKind::software, "bench", true);
    if (!opened) throw std::runtime_error(opened.error().text);
    key = std::make_shared<CountingKey>(std::shared_ptr<device_key::DeviceKey>(std::move(*opened)));
    proofs = dpop::ProofContext{[k = key]() -> Expected<std::shared_ptr<device_key::DeviceKey>> { return k; },
                                &util::system_clock(), [] { return util::random_u64(); }};

    auth = std::make_shared<auth::SharedAuthManager>();
    auth->value.signed_in = true;
    auth->value.access_token = "at-bench";
    auth->value.token_type = "DPoP";
    auth->value.user = auth::UserInfo{"sub-1", "Bench User", "bench@corp.example", {"openvpn-global"}, {}, {}};

    vpn_ipc::VpnIpcOptions o;
    o.connector = std::make_shared<platform::service_pipe::UnixSocketPipeConnector>(socket_path, ::getuid());
    manager = vpn::vpn_manager_new(
        o, vpn::VpnManagerEnv{&util::system_clock(), &timer, std::chrono::seconds(60), &lib::connection_log()});

    trust.extra_ca_pem = gateway.ca_pem();
    trust.connect_to = gateway.connect_to();
    deps.connection.app = app;
    deps.connection.vpn = manager;
    deps.connection.auth = auth;
    deps.connection.wan_ip = runtime::make_async_shared<std::string>();
    deps.connection.telemetry = runtime::make_async_shared<flow::NetworkTelemetry>();
    deps.connection.server = "vpn.zelvo.test";
    deps.connection.timer_clock = &timer;
    auto* p = &proofs;
    auto* counted = &proof_count;
    deps.ccd = std::make_shared<ccd::CcdClient>(
        peers::GatewayDouble::url("/api/ccd"), peers::GatewayDouble::url("/api/config"), runtime.blocking_executor(),
        [p, counted](std::string_view method, std::string_view url, std::string_view token, std::string_view scheme) {
          ++*counted;
          return dpop::request_auth_headers(*p, method, url, token, scheme);
        },
        trust);
    deps.vpn_mode = "backend";
    deps.wan_ip_url = peers::GatewayDouble::url("/wan-ip");
    deps.blocking_pool = runtime.blocking_executor();
    deps.wan_trust = trust;
    deps.device_identity = [] {
      return Expected<machine_id::DeviceIdentity>(
          machine_id::DeviceIdentity{std::string(64, 'b'), "bench", "linux", "os_protected"});
    };
  }

  // The CPU clocks of the runtime thread and of every pool thread: as many
  // pool jobs as threads, each held until all have started, land on
  // distinct threads.
  void collect_thread_clocks() {
    std::promise<clockid_t> runtime_clock;
    runtime.post([&] {
      clockid_t id{};
      pthread_getcpuclockid(pthread_self(), &id);
      runtime_clock.set_value(id);
    });
    clocks.push_back(runtime_clock.get_future().get());
    std::barrier all(static_cast<std::ptrdiff_t>(kPoolThreads + 1));
    std::mutex mu;
    for (std::size_t i = 0; i < kPoolThreads; ++i) {
      boost::asio::post(runtime.blocking_executor(), [&] {
        clockid_t id{};
        pthread_getcpuclockid(pthread_self(), &id);
        {
          std::lock_guard lock(mu);
          clocks.push_back(id);
        }
        all.arrive_and_wait();
      });
    }
    all.arrive_and_wait();
    std::lock_guard lock(mu);  // the last job may still be writing
  }

  double client_cpu_seconds() const {
    double sum = 0;
    for (auto id : clocks) sum += thread_cpu_seconds(id);
    return sum;
  }

  void connect_once() {
    auto done = runtime.block_on(vpn::connect_vpn(deps));
    if (!done) throw std::runtime_error(done.error());
  }

  // Back to disconnected between two connects (not timed).
  void reset() {
    runtime.block_on([](std::shared_ptr<vpn::SharedVpnManager> m) -> boost::asio::awaitable<void> {
      auto guard = co_await m->mutex.lock();
      m->value.set_vpn_state(vpn::VpnState::Disconnected);
      m->value.abort_connect_timeout();
    }(manager));
  }

  // One authenticated gateway call (the device list): proof, TLS, answer.
  void gateway_call() {
    auto listed = runtime.block_on(ccd::list_devices(*deps.ccd, "at-bench", "DPoP"));
    if (!listed) throw std::runtime_error(listed.error());
  }

  void bare_requests(int count) {
    http::HttpClient client(runtime.blocking_executor(), trust);
    for (int i = 0; i < count; ++i) {
      http::Request r;
      r.url = peers::GatewayDouble::url("/wan-ip");
      auto answer = runtime.block_on(client.send(std::move(r)));
      if (!answer) throw std::runtime_error("bare request failed");
    }
  }

  runtime::Runtime runtime{runtime::RuntimeOptions{kPoolThreads}};
  std::shared_ptr<testkit::RecordingApp> app = std::make_shared<testkit::RecordingApp>();
  std::vector<clockid_t> clocks;
  peers::GatewayDouble gateway;
  std::string socket_path =
      (std::filesystem::temp_directory_path() / ("connect-bench-" + std::to_string(::getpid()) + ".sock")).string();
  peers::VpnServiceDouble service{socket_path};
  runtime::ManualTimerClock timer;  // never moved: no time-out fires
  std::shared_ptr<CountingKey> key;
  dpop::ProofContext proofs;
  std::atomic<std::uint64_t> proof_count{0};
  std::shared_ptr<auth::SharedAuthManager> auth;
  std::shared_ptr<vpn::SharedVpnManager> manager;
  http::ClientOptions trust;
  vpn::ConnectDeps deps;
};

World& world() {
  static World* w = new World();  // peers and runtime live to the process's end
  return *w;
}

void BM_ConnectVpn(benchmark::State& state) {
  auto& w = world();
  w.connect_once();  // warm: pipe open, TLS and key paths loaded
  w.reset();
  const std::uint64_t proofs0 = w.proof_count;
  const std::uint64_t signatures0 = w.key->signatures;
  const std::size_t handshakes0 = w.gateway.connection_count();
  const std::size_t requests0 = w.gateway.requests().size();
  double cpu = 0;
  double bare_cpu = 0;
  std::int64_t connects = 0;
  bench::measure_against(
      state,
      [&] {
        const double before = w.client_cpu_seconds();
        w.bare_requests(4);
        bare_cpu += w.client_cpu_seconds() - before;
      },
      [&] {
        const double before = w.client_cpu_seconds();
        w.connect_once();
        cpu += w.client_cpu_seconds() - before;
        ++connects;
        state.PauseTiming();
        w.reset();
        state.ResumeTiming();
      },
      "x_bare_https");
  const double n = static_cast<double>(connects);
  // The bare requests add their own handshakes: four per iteration.
  const double handshakes = static_cast<double>(w.gateway.connection_count() - handshakes0) - 4.0 * n;
  const double requests = static_cast<double>(w.gateway.requests().size() - requests0) - 4.0 * n;
  state.counters["client_cpu_ms"] = cpu / n * 1000.0;
  // The same four HTTPS exchanges without anything of the connect around them.
  state.counters["bare_https_cpu_ms"] = bare_cpu / n * 1000.0;
  // What the connect adds to them: proofs, enrolment, pipe, manager, tasks.
  state.counters["connect_own_cpu_ms"] = (cpu - bare_cpu) / n * 1000.0;
  state.counters["dpop_proofs"] = static_cast<double>(w.proof_count - proofs0) / n;
  state.counters["tls_handshakes"] = handshakes / n;
  state.counters["gateway_requests"] = requests / n;
  state.counters["device_key_signatures"] = static_cast<double>(w.key->signatures - signatures0) / n;
}
BENCHMARK(BM_ConnectVpn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// One gateway call after the first (trust store and device key already
// loaded), against one bare HTTPS request to the same double.
void BM_GatewayCallAfterFirst(benchmark::State& state) {
  auto& w = world();
  w.gateway_call();
  double cpu = 0;
  double bare_cpu = 0;
  std::int64_t calls = 0;
  bench::measure_against(
      state,
      [&] {
        const double before = w.client_cpu_seconds();
        w.bare_requests(1);
        bare_cpu += w.client_cpu_seconds() - before;
      },
      [&] {
        const double before = w.client_cpu_seconds();
        w.gateway_call();
        cpu += w.client_cpu_seconds() - before;
        ++calls;
      },
      "x_bare_https");
  const double n = static_cast<double>(calls);
  state.counters["client_cpu_ms"] = cpu / n * 1000.0;
  state.counters["bare_https_cpu_ms"] = bare_cpu / n * 1000.0;
}
BENCHMARK(BM_GatewayCallAfterFirst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
