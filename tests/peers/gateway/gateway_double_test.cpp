// The gateway double's device registry, driven by the client's own gateway
// calls: the devices it lists are the ones that described themselves to it
// (the "X-Device" header, the certificate request's "device"), each current
// only for the key that signs the asking client's proofs.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ccd/ccd_client.h"
#include "ccd/csr.h"
#include "ccd/device_registry.h"
#include "ccd/preflight_call.h"
#include "dpop_check.h"
#include "gateway_double.h"
#include "machine_id/device_identity.h"
#include "runtime/runtime.h"
#include "util/json.h"

namespace pallacor::peers {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

constexpr const char* kToken = "at-1";

// 2026-03-04T05:06:07Z.
const Clock::time_point kStart = Clock::from_time_t(1772600767);

class GatewayDoubleRegistry : public ::testing::Test {
 protected:
  GatewayDoubleRegistry() {
    gateway_.set_clock([this] { return now_; });
    gateway_.start();
    runtime_.start();
  }
  ~GatewayDoubleRegistry() override {
    runtime_.stop();
    runtime_.join();
    gateway_.stop();
  }

  // A client of the double whose proofs are all signed by `key`, as one
  // device's client signs with its device key.
  std::unique_ptr<ccd::CcdClient> client_with(const TestDpopKey& key) {
    ccd::AuthHeaderSource headers = [&key](std::string_view method, std::string_view url, std::string_view token,
                                           std::string_view scheme) -> Expected<ccd::AuthHeaders> {
      return ccd::AuthHeaders{std::string(scheme) + " " + std::string(token),
                              key.proof({std::string(method), std::string(url), std::string(token)})};
    };
    http::ClientOptions trust;
    trust.extra_ca_pem = gateway_.ca_pem();
    trust.connect_to = gateway_.connect_to();
    return std::make_unique<ccd::CcdClient>(GatewayDouble::url("/api/ccd"), GatewayDouble::url("/api/config"),
                                            runtime_.blocking_executor(), std::move(headers), std::move(trust));
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return runtime_.block_on(std::move(task));
  }

  void preflight(const ccd::CcdClient& c, const machine_id::DeviceIdentity& device) {
    const auto r = run(ccd::server_preflight(c, kToken, "DPoP", device));
    ASSERT_TRUE(r.has_value()) << r.error();
  }

  // POST /api/cert as the client's enrolment sends it; the slug answered.
  std::string enrol(const ccd::CcdClient& c, const machine_id::DeviceIdentity& device) {
    const auto csr = ccd::build_csr();
    EXPECT_TRUE(csr.has_value());
    util::JsonValue body;
    body["csr"] = csr->csr_pem;
    body["device"] = machine_id::device_identity_object(device);
    http::Request request;
    request.method = "POST";
    request.url = GatewayDouble::url("/api/cert");
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = body.dump();
    const auto answer = run(c.send_authorized(std::move(request), kToken, "DPoP"));
    EXPECT_TRUE(answer.has_value());
    if (!answer) return {};
    EXPECT_EQ(answer->status, 201) << answer->body;
    return util::JsonValue::parse(answer->body)["device"]["slug"].get<std::string>();
  }

  ccd::DeviceList list(const ccd::CcdClient& c) {
    auto r = run(ccd::list_devices(c, kToken, "DPoP"));
    EXPECT_TRUE(r.has_value()) << r.error();
    return r ? *r : ccd::DeviceList{};
  }

  // One line per device: slug, name, platform, key protection, first and
  // last seen, and "current" for the asking client's own.
  static std::vector<std::string> lines(const ccd::DeviceList& l) {
    std::vector<std::string> out;
    for (const auto& d : l.devices) {
      out.push_back(d.slug + " " + d.name + " " + d.platform + " " + d.key_protection + " " + d.first_seen + " " +
                    d.last_seen + (d.current ? " current" : ""));
      EXPECT_FALSE(d.warning);
      EXPECT_EQ(d.allowed, true);
    }
    return out;
  }

  GatewayDouble gateway_;
  runtime::Runtime runtime_;
  Clock::time_point now_ = kStart;
};

TEST_F(GatewayDoubleRegistry, ListsTheDevicesThatRegisteredAsTheyDescribedThemselves) {
  const TestDpopKey laptop_key, desk_key;
  const auto laptop = client_with(laptop_key);
  const auto desk = client_with(desk_key);
  const machine_id::DeviceIdentity laptop_id{"m-laptop", "build-host", "linux", "os_protected"};
  const machine_id::DeviceIdentity desk_id{std::nullopt, "B\u00fcro-PC \U0001F600", "linux", "file"};

  // Sign-in's preflight describes the device; the connect's enrolment
  // registers it under the slug the certificate answer names.
  preflight(*laptop, laptop_id);
  now_ += 1min;
  EXPECT_EQ(enrol(*laptop, laptop_id), "d1");
  now_ += 1h;
  const auto alone = list(*laptop);
  EXPECT_EQ(lines(alone), std::vector<std::string>{
                              "d1 build-host linux os_protected 2026-03-04T05:06:07Z 2026-03-04T06:07:07Z current"});
  EXPECT_EQ(alone.limit, 3u);
  EXPECT_EQ(alone.allowlist_active, false);

  // A second device, known only from its header (escaped there), is listed
  // in the order the devices came; each client sees its own as current.
  now_ += 24h;
  preflight(*desk, desk_id);
  EXPECT_EQ(
      lines(list(*laptop)),
      (std::vector<std::string>{"d1 build-host linux os_protected 2026-03-04T05:06:07Z 2026-03-05T06:07:07Z current",
                                "d2 B\u00fcro-PC \U0001F600 linux file 2026-03-05T06:07:07Z 2026-03-05T06:07:07Z"}));
  EXPECT_EQ(lines(list(*desk)),
            (std::vector<std::string>{
                "d1 build-host linux os_protected 2026-03-04T05:06:07Z 2026-03-05T06:07:07Z",
                "d2 B\u00fcro-PC \U0001F600 linux file 2026-03-05T06:07:07Z 2026-03-05T06:07:07Z current"}));

  // The same machine coming back with a new key (its old one forgotten) is
  // still the one device; a removed device is gone from the list.
  const TestDpopKey new_laptop_key;
  const auto laptop_again = client_with(new_laptop_key);
  EXPECT_EQ(enrol(*laptop_again, laptop_id), "d1");
  ASSERT_TRUE(run(ccd::remove_device(*desk, kToken, "DPoP", "d2")).has_value());
  EXPECT_EQ(
      lines(list(*laptop_again)),
      std::vector<std::string>{"d1 build-host linux os_protected 2026-03-04T05:06:07Z 2026-03-05T06:07:07Z current"});
  ASSERT_TRUE(run(ccd::remove_device(*laptop_again, kToken, "DPoP", "d1")).has_value());
  EXPECT_TRUE(list(*laptop_again).devices.empty());
}

TEST_F(GatewayDoubleRegistry, KeepsItsBoundDroppingTheDeviceSeenLeast) {
  std::vector<std::unique_ptr<TestDpopKey>> keys;
  for (std::size_t i = 0; i <= GatewayDouble::kMaxDevices; ++i) {
    keys.push_back(std::make_unique<TestDpopKey>());
    now_ += 1s;
    preflight(*client_with(*keys.back()), {"m-" + std::to_string(i), "pc-" + std::to_string(i), "linux", "file"});
    if (i == 1) {  // the first device is seen again, after the second
      now_ += 1s;
      preflight(*client_with(*keys.front()), {"m-0", "pc-0", "linux", "file"});
    }
  }
  const auto listed = list(*client_with(*keys.front()));
  ASSERT_EQ(listed.devices.size(), GatewayDouble::kMaxDevices);
  EXPECT_EQ(listed.devices[0].name, "pc-0");
  EXPECT_EQ(listed.devices[1].name, "pc-2") << "pc-1, seen longest ago, made room";
}

TEST_F(GatewayDoubleRegistry, ScriptedListsComeFirst) {
  const TestDpopKey key;
  const auto c = client_with(key);
  preflight(*c, {"m-1", "build-host", "linux", "hardware"});
  ScriptedAnswer scripted;
  scripted.body = R"({"devices":[]})";
  gateway_.enqueue("GET", "/api/devices", scripted);
  EXPECT_TRUE(list(*c).devices.empty());
  EXPECT_EQ(list(*c).devices.size(), 1u);
}

}  // namespace
}  // namespace pallacor::peers
