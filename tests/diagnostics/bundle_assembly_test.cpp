/*
 * Builds whole sealed bundles from a brand and a faked environment, then opens them with the real
 * age and unzip tools to see what a support reader would get. The fixture makes a fresh key pair
 * for each test: the private key stays in the temporary folder and its public half becomes the
 * brand's recipient. One test follows a bundle through decryption to the health records, the other
 * breaks the recipient and checks the error.
 */
#include "diagnostics/bundle_assembly.h"

#include <gtest/gtest.h>

#include "platform/process/fake/fake_process_runner.h"
#include "runtime/runtime_fixture.h"
#include "system_tool.h"
#include "testkit/temp_dir.h"

namespace pallacor::diagnostics {
namespace {

using testing::tool;

class BundleAssemblyTest : public runtime::testing::RuntimeTest {
 protected:
  BundleAssemblyTest() {
    // The key file has to exist before the second age-keygen call can derive the public key from
    // it.
    tool("/usr/bin/age-keygen", {"-o", (dir_.path() / "key.txt").string()});
    brand_.keycloak.url = "https://idp.example.com";
    brand_.keycloak.realm = "r";
    brand_.vpn.auth_url = "https://vpn.example.com";
    brand_.api.ccd_endpoint = "https://gw.example.com/api/ccd";
    brand_.diag.recipient = tool("/usr/bin/age-keygen", {"-y", (dir_.path() / "key.txt").string()}).out;
    // The tool ends its output with a newline, which must not become part of the recipient.
    brand_.diag.recipient.pop_back();
  }
  BundleEnvironment env() {
    BundleEnvironment e;
    e.update_endpoint = [] { return std::optional<std::string>("https://updates.example.com/latest.json"); };
    e.http_client = [] { return std::shared_ptr<const http::HttpClient>(); };  // could not be built
    e.sources.log_folder = std::nullopt;                                       // never the machine's own logs
    e.sources.install_log = (dir_.path() / "install.log").string();
    e.sources.probes.runner = std::make_shared<platform::process::fake::FakeProcessRunner>();
    e.sources.probes.hostname = [] { return std::string("h"); };
    e.sources.probes.local_ip = [] { return std::optional<std::string>(); };
    e.sources.connection_log = [] { return util::JsonValue::object(); };
    return e;
  }

  testkit::TempDir dir_;
  brand::BrandConfig brand_;
};

TEST_F(BundleAssemblyTest, WithoutAClientEveryTargetReadsClientInitFailed) {
  const auto bundle = run(build_bundle(util::JsonValue::object(), brand_, env()));
  // The streamed error is evaluated only when the assertion fails, so error() is not touched on
  // success.
  ASSERT_TRUE(bundle) << bundle.error();
  const auto sealed = dir_.write("b.age", *bundle);
  const auto zip = dir_.path() / "b.zip";
  ASSERT_TRUE(
      tool("/usr/bin/age", {"-d", "-i", (dir_.path() / "key.txt").string(), "-o", zip.string(), sealed.string()})
          .success());
  const auto health = util::JsonValue::parse(tool("/usr/bin/unzip", {"-p", zip.string(), "health_checks.json"}).out);
  // Three targets come from the brand and one from update_endpoint; the size is asserted first
  // because index 3 is read next.
  ASSERT_EQ(health.size(), 4u);
  EXPECT_EQ(health[3]["label"], "Update Server");
  for (const auto& h : health) {
    EXPECT_EQ(h["error"], "client init failed");
    EXPECT_EQ(h["latencyMs"], nullptr);
    EXPECT_EQ(h["statusCode"], nullptr);
  }
}

TEST_F(BundleAssemblyTest, BuilderFailuresBecomeBundleFailed) {
  brand_.diag.recipient = "age1broken";
  const auto r = run(build_bundle(util::JsonValue::object(), brand_, env()));
  ASSERT_FALSE(r);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(r.error().rfind("diag.bundle_failed: support key invalid: ", 0), 0u) << r.error();
}

}  // namespace
}  // namespace pallacor::diagnostics
