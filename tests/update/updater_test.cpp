// The updater facility against the update server double on loopback, with
// installers signed by the real minisign tool.
#include "update/updater.h"

#include <gtest/gtest.h>

#include "lib/app_identity.h"
#include "minisign_signer.h"
#include "runtime/runtime.h"
#include "update_server_double.h"
#include "util/base64.h"

namespace pallacor::update {
namespace {

// Every test gets its own runtime and server, while the signer is shared by the suite. The
// constructor already serves a valid release, so a test sets up only what it wants to differ.
class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { signer_ = new peers::MinisignSigner(); }
  static void TearDownTestSuite() { delete signer_; }

  UpdaterTest() {
    runtime_.start();
    server_.start();
    // 20000 + 3 bytes; the 20003 turns up again in an expected error text.
    installer_ = std::string(20'000, 'i') + "end";
    serve(installer_);
  }
  ~UpdaterTest() override {
    // The server stops first, then the runtime is told to stop and joined.
    server_.stop();
    runtime_.stop();
    runtime_.join();
  }

  // Publishes a manifest and its installer together. The signature is made over the unchanged
  // bytes, so whatever the script alters happens after signing. Without manifest_size the release
  // has the installer's real size.
  void serve(const std::string& installer, peers::InstallerScript script = {},
             std::optional<std::uint64_t> manifest_size = std::nullopt) {
    peers::ManifestScript manifest;
    manifest.size = manifest_size;
    manifest.signature = util::base64_encode(signer_->sign_release(installer, manifest.version));
    server_.set_manifest(manifest);
    // Replaces any bytes set in the caller's script, so the body served matches what was signed.
    script.bytes = installer;
    server_.set_installer(script);
  }

  // The endpoint keeps its public form; connect_to leads the connection to the double, and the
  // extra CA makes its certificate acceptable.
  UpdaterSettings settings() const {
    UpdaterSettings s;
    s.endpoints = {peers::UpdateServerDouble::manifest_url()};
    s.public_key = signer_->public_key_setting();
    s.current_version = std::string(lib::kPackageVersion);
    s.http.extra_ca_pem = server_.ca_pem();
    s.http.connect_to = server_.connect_to();
    return s;
  }

  // Each call makes a new Updater, so check() and download() share nothing but the release passed
  // between them.
  Updater updater() {
    auto u = Updater::init(settings(), runtime_.blocking_executor());
    EXPECT_TRUE(u) << u.error();
    return *u;
  }

  Expected<std::optional<Release>> check() { return runtime_.block_on(updater().check()); }

  struct Downloaded {
    Expected<std::string> bytes;
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> chunks;
    int finishes = 0;
  };
  Downloaded download() {
    auto release = check();
    EXPECT_TRUE(release && *release);
    // The result starts as an error, so a download that never ran cannot pass for a success.
    Downloaded d{unexpected("not run"), {}, 0};
    DownloadCallbacks callbacks;
    // The callbacks refer to the local d, which works because block_on returns only when the
    // download has its result.
    callbacks.on_chunk = [&d](std::uint64_t n, std::optional<std::uint64_t> total) { d.chunks.emplace_back(n, total); };
    callbacks.on_finish = [&d] { ++d.finishes; };
    // The first star opens the Expected, the second the optional release inside it.
    d.bytes = runtime_.block_on(updater().download(**release, callbacks));
    return d;
  }

  // Takes a plain function pointer, so the lambdas passed in must not capture anything.
  static peers::InstallerScript script(void (*change)(peers::InstallerScript&)) {
    peers::InstallerScript s;
    change(s);
    return s;
  }

  static peers::MinisignSigner* signer_;
  runtime::Runtime runtime_;
  peers::UpdateServerDouble server_;
  std::string installer_;
};
peers::MinisignSigner* UpdaterTest::signer_ = nullptr;

// The cases assume that the running version is 0.0.19. Equal, older, build-only and pre-release
// variants all yield success with no release, not an error.
TEST_F(UpdaterTest, OnlyAStrictlyNewerVersionIsARelease) {
  struct Case {
    std::string version;
    bool newer;
  };
  for (const auto& c : {Case{"0.0.20", true}, Case{"0.1.0", true}, Case{"0.0.19", false}, Case{"0.0.19+b2", false},
                        Case{"0.0.18", false}, Case{"0.0.19-rc.1", false}}) {
    peers::ManifestScript m;
    m.version = c.version;
    // Not a real signature: check() does not verify it, that is left to download().
    m.signature = "x";
    server_.set_manifest(m);
    auto r = check();
    ASSERT_TRUE(r) << c.version << ": " << r.error();
    EXPECT_EQ(r->has_value(), c.newer) << c.version;
    if (c.newer) {
      EXPECT_EQ((*r)->version.text, c.version);
    }
  }
}

TEST_F(UpdaterTest, BrokenManifestsAndSettingsAreErrors) {
  peers::ManifestScript m;
  m.raw = "{\"version\": ";
  server_.set_manifest(m);
  EXPECT_NE(check().error().find("manifest: "), std::string::npos);
  // Starts from the defaults again; otherwise the raw text of the previous case would remain set.
  m = {};
  m.version = "1.2.3/../../x";
  server_.set_manifest(m);
  EXPECT_NE(check().error().find("version \"1.2.3/../../x\""), std::string::npos) << check().error();
  m = {};
  m.status = 404;
  server_.set_manifest(m);
  EXPECT_EQ(check().error(), "release manifest answered HTTP 404");

  auto s = settings();
  // The key line holds two bytes, far too few for a key. Bad settings fail in init, before any
  // request is made.
  s.public_key = util::base64_encode("untrusted comment: x\nRWQ=\n");
  EXPECT_FALSE(Updater::init(s, runtime_.blocking_executor()));
  s = settings();
  s.endpoints = {"http://updates.test/pallacor/latest.json"};
  EXPECT_FALSE(Updater::init(s, runtime_.blocking_executor()));
}

TEST_F(UpdaterTest, DownloadReportsEveryPieceAndVerifies) {
  auto d = download();
  ASSERT_TRUE(d.bytes) << d.bytes.error();
  EXPECT_EQ(*d.bytes, installer_);
  EXPECT_EQ(d.finishes, 1);
  // How the body is split is left open, so the pieces are added up instead of counted.
  std::uint64_t sum = 0;
  for (const auto& [n, total] : d.chunks) {
    sum += n;
    EXPECT_EQ(total, installer_.size());
  }
  EXPECT_EQ(sum, installer_.size());

  // Without a length the callbacks get no total, yet the installer still arrives whole and
  // verifies.
  serve(installer_, script([](auto& s) { s.content_length = false; }));
  d = download();
  ASSERT_TRUE(d.bytes) << d.bytes.error();
  ASSERT_FALSE(d.chunks.empty());
  for (const auto& c : d.chunks) EXPECT_FALSE(c.second.has_value()) << "no length was announced";
}

TEST_F(UpdaterTest, TamperedOrOversizedInstallersAreRefused) {
  // The size is still right, so the signature check is what refuses it.
  serve(installer_, script([](auto& s) { s.tamper_at = 1234; }));
  EXPECT_EQ(download().bytes.error(), "signature verification failed");

  // A length above the manifest's size is refused before a byte is read.
  serve(installer_, script([](auto& s) { s.announce = kMaxInstallerBytes + 1; }));
  EXPECT_EQ(download().bytes.error(), "installer is announced larger than the release's 20003 bytes");

  // Without an announced length the manifest's size bounds the body; a
  // release above the cap is not even asked for.
  serve(installer_, script([](auto& s) { s.content_length = false; }), 1000);
  // The manifest claims 1000 bytes while the body has 20003, so reading ends at the limit.
  EXPECT_EQ(download().bytes.error(), "installer is larger than announced or than the release's 1000 bytes");
  serve(installer_, {}, kMaxInstallerBytes + 1);
  // Counted beforehand, since earlier cases have already fetched this path; an unchanged count
  // shows that no request went out.
  const auto requests = server_.requests_to("/download/setup.exe");
  EXPECT_NE(download().bytes.error().find("is larger than the limit of"), std::string::npos);
  EXPECT_EQ(server_.requests_to("/download/setup.exe"), requests);

  // Announced shorter than the release: no more than announced is taken,
  // and the cut installer is refused before its signature is checked.
  serve(installer_, script([](auto& s) { s.announce = 1000; }));
  // 1000 bytes against the release's 20003: the size error, not the signature error, shows which
  // check comes first.
  EXPECT_EQ(download().bytes.error(), "installer is shorter than the release's size");
}

}  // namespace
}  // namespace pallacor::update
