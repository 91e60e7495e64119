// The shared trust store: what transfers verify against, and when a change
// of the system's CA bundle reaches them.
#include "http/trust_store.h"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "gateway_double.h"
#include "http/http_client.h"
#include "testkit/temp_dir.h"
#include "testkit/test_ca.h"

namespace pallacor::http {
namespace {

using namespace std::chrono_literals;
using peers::GatewayDouble;

class TrustStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { gateway_.start(); }

  // A client whose "system" bundle is the file `bundle` in a folder of its
  // own, with no extra CA.
  Result health(TrustStoreCache& cache) {
    ClientOptions o;
    o.connect_to = gateway_.connect_to();
    o.trust = &cache;
    HttpClient client(pool_.get_executor(), o);
    return client.send_blocking(Request{"GET", GatewayDouble::url("/health"), {}, {}, {}, {}});
  }

  boost::asio::thread_pool pool_{1};
  GatewayDouble gateway_;
  testkit::TempDir dir_;
  util::FakeClock clock_;
};

TEST_F(TrustStoreTest, TransfersShareOneParsedStoreUntilItIsAnHourOld) {
  const auto bundle = dir_.write("bundle.pem", gateway_.ca_pem());
  TrustStoreCache cache(TrustSource{bundle.string(), ""}, clock_);
  auto first = cache.store("");
  ASSERT_TRUE(first) << first.error();
  auto second = cache.store("");
  ASSERT_TRUE(second);
  EXPECT_EQ(first->get(), second->get()) << "parsed once, shared";
  auto with_extra = cache.store(testkit::TestCa("Extra CA").cert_pem());
  ASSERT_TRUE(with_extra);
  EXPECT_NE(with_extra->get(), first->get()) << "an extra CA never widens the shared system store";

  // The bundle trusts the gateway's CA: transfers verify against it.
  ASSERT_TRUE(health(cache)) << "the store is the one transfers use";

  // The system bundle changes: the parsed store serves on for up to an hour.
  dir_.write("bundle.pem", testkit::TestCa("Another CA").cert_pem());
  clock_.advance(59min);
  ASSERT_TRUE(health(cache));
  clock_.advance(1min);
  auto refused = health(cache);
  ASSERT_FALSE(refused) << "the new bundle no longer trusts the gateway";
  EXPECT_EQ(refused.error().kind, ErrorKind::connect);
  auto reread = cache.store("");
  ASSERT_TRUE(reread);
  EXPECT_NE(reread->get(), first->get());
}

TEST_F(TrustStoreTest, AnUnreadableBundleOrExtraCaFailsClosed) {
  TrustStoreCache missing(TrustSource{(dir_.path() / "none.pem").string(), ""}, clock_);
  auto r = health(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::connect);
  EXPECT_TRUE(r.error().message.starts_with("trust store: ")) << r.error().message;
  EXPECT_TRUE(gateway_.requests().empty());

  TrustStoreCache cache(TrustSource{dir_.write("bundle.pem", gateway_.ca_pem()).string(), ""}, clock_);
  EXPECT_FALSE(cache.store("no certificate here"));
}

}  // namespace
}  // namespace pallacor::http
