// The two update commands end to end: the update server double on loopback
// serving an installer signed by the real minisign tool, and the VPN
// service double taking it with "apply-update" after checking the pair with
// the real `minisign -V`.
#include "commands/update/update_commands.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <thread>

#include "flow/orchestrator.h"
#include "lib/log_capture.h"
#include "minisign_signer.h"
#include "platform/service_pipe/linux/unix_socket_pipe.h"
#include "sign_in_fixture.h"
#include "testkit/temp_dir.h"
#include "update_server_double.h"
#include "util/base64.h"
#include "util/json.h"
#include "vpn_service_double.h"

namespace pallacor::commands::update {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Notices to the page arrive under this name, while flow states arrive under "flow:update"; the
// tests read the two streams separately from the same recording application.
constexpr std::string_view kStateChange = "gateway:state-change";

// Each test gets its own doubles, folder and clocks, while the sign-in world and both signing keys
// are shared. The constructor leaves release 1.2.3 on the server against an installed 0.0.19, so a
// test that serves nothing itself still finds an update to install.
class UpdateCommandsTest : public ::testing::Test {
 protected:
  // Two key pairs are made once for the whole suite: signer_ is the key the commands are
  // configured with, other_ gives well-formed signatures by a key they must refuse.
  static void SetUpTestSuite() {
    signer_ = new peers::MinisignSigner();
    other_ = new peers::MinisignSigner();
  }
  static void TearDownTestSuite() {
    delete signer_;
    delete other_;
  }

  // The service double gets the public key of the same signer that call() configures, so the
  // command and the service judge a signature by one key.
  UpdateCommandsTest() {
    reset_flow();
    server_.start();
    service_.set_update_public_key(signer_->public_key_path().string());
    serve(installer_, signer_->sign_release(installer_, "1.2.3"));
  }
  // The application outlives the fixture, so an emit callback left by a test that stopped early is
  // removed here; it would otherwise run during later tests.
  ~UpdateCommandsTest() override {
    world_.app->on_emit(nullptr);
    server_.stop();
  }

  // The flows are process-wide and the first init wins: share the sign-in
  // world's, whose recording application then sees both the flow events
  // and the notices. Each run starts at idle with no events recorded.
  void reset_flow() {
    // The events are cleared after both state changes, so nothing these two lines emit can show up
    // in the exact lists the tests compare.
    flow::get().set_update(flow::UpdateError{});
    flow::get().set_update(flow::UpdateIdle{});
    world_.app->clear_events();
    // The application is shared between tests, so exit requests are measured against the count at
    // this point: one more means this run asked for the exit.
    exits_before_ = world_.app->exit_requests().size();
  }

  // A manifest naming `version` with the signature file as base64.
  void serve(const std::string& installer, const std::string& signature_file, std::string version = "1.2.3",
             peers::InstallerScript script = {}) {
    peers::ManifestScript manifest;
    manifest.version = std::move(version);
    // The whole signature file is encoded, comments included, so the command can write it back
    // byte for byte beside the installer.
    manifest.signature = util::base64_encode(signature_file);
    server_.set_manifest(manifest);
    // The bytes always come from the first argument; a caller fills the script only to change
    // behaviour, such as hang, tamper_at or content_length.
    script.bytes = installer;
    server_.set_installer(script);
  }

  // Every call gets a new VPN manager connected to the service double. It also holds pointers to
  // the fixture's clocks and to the fixture itself, so a started task has to finish before the
  // test ends.
  UpdateCall call() {
    UpdateCall c;
    c.app = world_.app;
    vpn_ipc::VpnIpcOptions options;
    options.connector = std::make_shared<platform::service_pipe::UnixSocketPipeConnector>(socket_path_, ::getuid());
    // An hour is far beyond any time a test lets pass, so heartbeats do not mix with the commands
    // the service double counts.
    options.heartbeat_period = 1h;
    // Service replies are timed by a clock of their own; advancing it by 10 s does not touch the
    // command's limits, which run on clock_.
    options.reply_clock = &reply_clock_;
    c.vpn = vpn::vpn_manager_new(options);
    c.settings.endpoints = {peers::UpdateServerDouble::manifest_url()};
    c.settings.public_key = signer_->public_key_setting();
    c.settings.current_version = "0.0.19";
    c.settings.http.extra_ca_pem = server_.ca_pem();
    c.settings.http.connect_to = server_.connect_to();
    c.blocking_pool = world_.runtime.blocking_executor();
    // The path is copied into the lambda. The folder itself is not created here, which lets tests
    // take its absence as proof that nothing was written.
    c.download_root = [root = root()] { return Expected<fs::path>(root); };
    c.clock = &clock_;
    c.set_updater_exit = [this] { ++exit_flag_sets_; };
    return c;
  }

  // The task runs on the world's runtime while the test thread keeps the future, so a test can
  // move the manual clocks in the middle of a command.
  std::future<Expected<std::string>> start(boost::asio::awaitable<Expected<std::string>> task) {
    return boost::asio::co_spawn(world_.runtime.executor(), std::move(task), boost::asio::use_future);
  }
  // This blocks the test thread until the command ends. A command that has to wait for a manual
  // clock must go through start() instead, because nobody would be left to advance the clock.
  Expected<std::string> run(boost::asio::awaitable<Expected<std::string>> task) { return start(std::move(task)).get(); }

  fs::path root() const { return dir_.path() / "updates"; }
  // The folder carries the manifest's version, so this path fits only runs that serve 1.2.3.
  fs::path folder() const { return root() / "zelvo-update-1.2.3"; }

  std::vector<std::string> notices() const { return world_.app->payloads_named(kStateChange); }
  std::vector<std::string> flow_states() const {
    std::vector<std::string> out;
    for (const auto& p : world_.app->payloads_named("flow:update")) out.push_back(p);
    return out;
  }
  // The text is put together by hand because it is compared whole, field order included:
  // progress("downloading", 0, 0, 0) gives
  // {"updateProgress":{"state":"downloading","percent":0,"bytesDownloaded":0,"bytesTotal":0}}.
  static std::string progress(std::string_view state, int percent, std::uint64_t bytes, std::uint64_t total) {
    return R"({"updateProgress":{"state":")" + std::string(state) + R"(","percent":)" + std::to_string(percent) +
           R"(,"bytesDownloaded":)" + std::to_string(bytes) + R"(,"bytesTotal":)" + std::to_string(total) + "}}";
  }
  // The message goes through the JSON writer because some errors contain quotes, such as the one
  // naming a bad version, and these must be escaped. An error notice has percent and both byte
  // counts at zero, even if bytes had already arrived.
  static std::string error_notice(const std::string& message) {
    util::JsonRecord progress;
    progress["state"] = "error";
    progress["percent"] = 0;
    progress["bytesDownloaded"] = 0;
    progress["bytesTotal"] = 0;
    progress["error"] = message;
    util::JsonRecord notice;
    notice["updateProgress"] = progress;
    return util::to_text(notice);
  }
  // The phase names the step that failed: "check", "download" or "apply" in these tests. The
  // message is the same text the command returns as its error.
  static std::string error_flow(std::string_view phase, const std::string& message) {
    util::JsonRecord f;
    f["state"] = "error";
    f["phase"] = std::string(phase);
    f["message"] = message;
    return util::to_text(f);
  }
  // Waits (real time, bounded) until the double has seen `count` requests to `path`.
  bool wait_for_requests(const std::string& path, std::size_t count) {
    // With 2000 sleeps of 5 ms the wait gives up after roughly ten seconds, and the caller's
    // assertion then reports the missing request.
    for (int i = 0; i < 2000 && server_.requests_to(path) < count; ++i) std::this_thread::sleep_for(5ms);
    return server_.requests_to(path) >= count;
  }

  static peers::MinisignSigner* signer_;
  static peers::MinisignSigner* other_;
  auth::testing::SignInWorld& world_ = auth::testing::SignInWorld::get();
  // The order of these members matters: the folder comes before the socket path made from it, and
  // both before the service double that uses the path. Destruction runs in reverse, so the double
  // is gone before its folder.
  testkit::TempDir dir_;
  std::string socket_path_ = (dir_.path() / "vpn.sock").string();
  peers::VpnServiceDouble service_{socket_path_};
  peers::UpdateServerDouble server_;
  // Time limits of the commands run on this clock and stand still until a test advances it, so a
  // limit of 600 s takes no real time.
  runtime::ManualTimerClock clock_;
  runtime::ManualTimerClock reply_clock_;
  // This counts over the whole test and is not put back by reset_flow(), so loops compare it with
  // the number of installs so far.
  int exit_flag_sets_ = 0;
  std::size_t exits_before_ = 0;
  // The size is 2 + 30,000 + 13 = 30,015 bytes, which is the total the progress notices must name.
  // The byte at 777 that one test damages lies inside the filler.
  const std::string installer_ = "MZ" + std::string(30'000, '\x90') + "installer end";
  log::LogCapture capture_;
};
peers::MinisignSigner* UpdateCommandsTest::signer_ = nullptr;
peers::MinisignSigner* UpdateCommandsTest::other_ = nullptr;

TEST_F(UpdateCommandsTest, CheckAnswersWhetherANewerReleaseExists) {
  // Release notes may be missing from the manifest; both the answer and the flow state then carry
  // an empty string, not null.
  struct Case {
    std::string version;
    std::optional<std::string> notes;
    std::string result;
    std::string last_flow;
  };
  // All four are compared with 0.0.19. A pre-release of 0.0.20 still counts as newer, an equal
  // version does not, and 0.0.7 is older because the parts are compared as numbers; as text, "7"
  // would sort after "19".
  const Case cases[] = {
      {"1.2.3", "Fixes", R"({"available":true,"version":"1.2.3","changelog":"Fixes"})",
       R"({"state":"available","version":"1.2.3","notes":"Fixes"})"},
      {"0.0.20-rc.1", std::nullopt, R"({"available":true,"version":"0.0.20-rc.1","changelog":""})",
       R"({"state":"available","version":"0.0.20-rc.1","notes":""})"},
      {"0.0.19", "same", R"({"available":false})", R"({"state":"idle"})"},
      {"0.0.7", "older", R"({"available":false})", R"({"state":"idle"})"},
  };
  for (const auto& c : cases) {
    reset_flow();
    peers::ManifestScript m;
    m.version = c.version;
    m.notes = c.notes;
    // A value that is no signature at all still passes, because a check only compares versions;
    // the signature is judged when an installer has been downloaded.
    m.signature = "x";
    server_.set_manifest(m);
    auto result = run(check_update(call()));
    ASSERT_TRUE(result) << c.version << ": " << result.error();
    EXPECT_EQ(*result, c.result);
    // The list is compared whole, so a check passes through exactly two states. A successful one
    // also sends no notice, whether or not it found a release.
    EXPECT_EQ(flow_states(), (std::vector<std::string>{R"({"state":"checking"})", c.last_flow})) << c.version;
    EXPECT_TRUE(notices().empty());
  }
  // The capture runs over all the cases, so one look after the loop finds both the line for 1.2.3
  // and the one for the versions that are not newer.
  EXPECT_TRUE(capture_.contains("[updater] update available: 1.2.3"));
  EXPECT_TRUE(capture_.contains("[updater] no update available"));
}

TEST_F(UpdateCommandsTest, CheckFailuresEndInTheErrorStateWithANotice) {
  struct Case {
    std::function<void(UpdateCall&)> setup;
    std::string error_prefix;
  };
  // The cases are a manifest cut off in the middle, a version that climbs out of its folder, and
  // an unusable key. The version later becomes part of the download folder's name, so it is
  // already refused during the check.
  const Case cases[] = {
      {[this](UpdateCall&) {
         peers::ManifestScript m;
         m.raw = "{\"version\": \"1.2.3\",";
         server_.set_manifest(m);
       },
       "update.check_failed: manifest: "},
      {[this](UpdateCall&) {
         peers::ManifestScript m;
         m.version = "1.2.3/../../../etc";
         server_.set_manifest(m);
       },
       "update.check_failed: manifest: version \"1.2.3/../../../etc\": "},
      {[](UpdateCall& c) { c.settings.public_key = "not a key"; }, "update.init_failed: public key: "},
  };
  for (const auto& c : cases) {
    reset_flow();
    auto uc = call();
    // The setup runs after call() so that it can change the finished settings. In the last case
    // the server still serves the bad version from the case before, yet the error is about the
    // key: the key is judged before the manifest's content.
    c.setup(uc);
    auto result = run(check_update(std::move(uc)));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(c.error_prefix)) << result.error();
    EXPECT_EQ(flow_states(),
              (std::vector<std::string>{R"({"state":"checking"})", error_flow("check", result.error())}));
    EXPECT_EQ(notices(), std::vector<std::string>{error_notice(result.error())});
  }
}

TEST_F(UpdateCommandsTest, AHangingCheckIsAbandonedAfterFifteenSeconds) {
  peers::ManifestScript m;
  m.hang = true;
  server_.set_manifest(m);
  auto pending = start(check_update(call()));
  // Both waits are needed before the clock moves: the request shows that the server is being
  // asked, the waiter that the limit is armed. Advancing earlier could leave the limit counting
  // from the later time, and the check would never end.
  ASSERT_TRUE(wait_for_requests("/pallacor/latest.json", 1));
  ASSERT_TRUE(clock_.wait_for_waiting(1));
  // One second short of the limit the check must still be pending; the 50 ms of real time give a
  // limit that fires too early the chance to show. 14 s + 1 s then makes the 15 in the error.
  clock_.advance(14s);
  EXPECT_EQ(pending.wait_for(50ms), std::future_status::timeout);
  clock_.advance(1s);
  auto result = pending.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "update.check_timeout: 15");
  EXPECT_EQ(notices(), std::vector<std::string>{error_notice("update.check_timeout: 15")});

  // A new check after the failure starts from checking again.
  world_.app->clear_events();
  // The flow is left in the error state on purpose, without reset_flow(), to show that a failed
  // check does not block the next one.
  ASSERT_EQ(flow::state_name(flow::get().snapshot().update), "error");
  peers::ManifestScript fine;
  fine.signature = "x";
  server_.set_manifest(fine);
  auto again = run(check_update(call()));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(flow_states().front(), R"({"state":"checking"})");
}

TEST_F(UpdateCommandsTest, InstallHandsAVerifiedInstallerToTheService) {
  const std::string signature_file = signer_->sign_release(installer_, "1.2.3");
  serve(installer_, signature_file);
  for (int round = 0; round < 2; ++round) {  // the second reuses the folder and overwrites both files
    reset_flow();
    auto result = run(install_update(call()));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, "null");
    EXPECT_EQ(exit_flag_sets_, round + 1);
    // The expected list holds one entry more than before the run, each with exit code 0. The
    // baseline is taken anew by reset_flow(), so the same line fits both rounds.
    EXPECT_EQ(world_.app->exit_requests(), std::vector<int>(exits_before_ + 1, 0));

    EXPECT_EQ(dir_.read("updates/zelvo-update-1.2.3/setup.exe"), installer_);
    EXPECT_EQ(dir_.read("updates/zelvo-update-1.2.3/setup.exe.sig"), signature_file) << "byte-exact minisign file";
    // The double keeps every hand-over of the test, so the list grows by one each round and the
    // newest is at the back.
    const auto taken = service_.apply_updates();
    ASSERT_EQ(taken.size(), static_cast<std::size_t>(round + 1));
    EXPECT_EQ(taken.back().installer_path, (folder() / "setup.exe").string());
    EXPECT_EQ(taken.back().version, "1.2.3");
    EXPECT_TRUE(taken.back().verified) << "minisign -V of the written pair";

    const auto n = notices();
    // How many notices come in between depends on how the download is split, so only the ends are
    // fixed: the first at zero, the last download notice at 100 percent with 30,015 of 30,015
    // bytes, then "installing".
    ASSERT_GE(n.size(), 3u);
    EXPECT_EQ(n.front(), progress("downloading", 0, 0, 0));
    EXPECT_EQ(n[n.size() - 2], progress("downloading", 100, installer_.size(), installer_.size()));
    EXPECT_EQ(n.back(), progress("installing", 100, installer_.size(), installer_.size()));
    const auto flows = flow_states();
    // The five states checked below have fixed places at the start and end; requiring six means
    // that at least one further state must lie between the first "downloading" and "ready".
    ASSERT_GE(flows.size(), 6u);
    EXPECT_EQ(flows[0], R"({"state":"checking"})");
    EXPECT_EQ(flows[1], R"({"state":"available","version":"1.2.3","notes":"Fixes and improvements"})");
    EXPECT_EQ(flows[2], R"({"state":"downloading","percent":0,"version":"1.2.3"})");
    EXPECT_EQ(flows[flows.size() - 2], R"({"state":"ready","version":"1.2.3"})");
    EXPECT_EQ(flows.back(), R"({"state":"applying"})");
  }
  EXPECT_TRUE(service_.received_commands("release-lease").empty());
  EXPECT_TRUE(service_.received_commands("disconnect").empty());
  EXPECT_TRUE(capture_.contains("[updater] service accepted installer \u2014 exiting for NSIS to take over"));
  EXPECT_TRUE(capture_.contains("[updater] download complete, verifying signature\u2026"));
  EXPECT_TRUE(capture_.contains("[updater] installer written to " + (folder() / "setup.exe").string() + " (" +
                                std::to_string(installer_.size()) + " bytes)"));
}

// With a window, the exit that follows the hand-over waits until the page
// has drawn the applying state ("installing"), at most the limit on the
// command's clock, so that the window's last frame says what happens; the
// exit itself stays the updater's: code 0, without "release-lease" or
// "disconnect". (Without a window the exit follows at once, above.)
TEST_F(UpdateCommandsTest, WithAWindowTheExitWaitsUntilThePageShowsTheApplyingState) {
  // The page can acknowledge inside the emit of the applying state, later while the command is
  // already waiting, or not at all. The first two end the wait at once, the third runs into the
  // limit.
  enum class Page { DrawsAsTheFlowArrives, DrawsDuringTheWait, NeverDraws };
  std::size_t installs = 0;
  for (const Page page : {Page::DrawsAsTheFlowArrives, Page::DrawsDuringTheWait, Page::NeverDraws}) {
    SCOPED_TRACE(static_cast<int>(page));
    reset_flow();
    capture_.clear();
    auto shown = std::make_shared<ApplyingShown>();
    shown->acknowledge();  // a word given before this install's applying counts for nothing
    if (page == Page::DrawsAsTheFlowArrives) {
      // Here the word comes from within the emit, possibly before the command has begun to wait,
      // and it must still count. The clock is never advanced in this case, so a lost word would
      // leave the install hanging.
      world_.app->on_emit([shown](std::string_view event, const std::string& payload) {
        if (event == "flow:update" && payload == R"({"state":"applying"})") shown->acknowledge();
      });
    }
    auto c = call();
    c.applying_shown = shown;
    auto running = start(install_update(std::move(c)));
    if (page != Page::DrawsAsTheFlowArrives) {
      ASSERT_TRUE(service_.wait_for_commands("apply-update", ++installs));
      // The waiter shows that the command has got past the hand-over and is now held only by the
      // page, so the missing exit below is a real wait and not a slow start.
      ASSERT_TRUE(clock_.wait_for_waiting(1));
      EXPECT_EQ(running.wait_for(0ms), std::future_status::timeout);
      EXPECT_EQ(world_.app->exit_requests().size(), exits_before_) << "no exit before the page has drawn";
      if (page == Page::DrawsDuringTheWait) {
        shown->acknowledge();
      } else {
        // The limit is approached to within 1 ms: by the 2000 ms in the log line, 1999 ms pass
        // with the command still waiting, and the last one releases it.
        clock_.advance(kApplyingShownLimit - 1ms);
        ASSERT_TRUE(clock_.wait_for_waiting(1));
        EXPECT_EQ(running.wait_for(0ms), std::future_status::timeout);
        clock_.advance(1ms);
      }
    } else {
      ++installs;
    }
    // The real-time bound turns a command that never ends into a failed assertion rather than a
    // blocked get().
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    world_.app->on_emit(nullptr);
    auto result = running.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, "null");
    EXPECT_EQ(exit_flag_sets_, static_cast<int>(installs));
    EXPECT_EQ(world_.app->exit_requests(), std::vector<int>(exits_before_ + 1, 0));
    EXPECT_EQ(flow_states().back(), R"({"state":"applying"})");
    // The line is expected only when the limit ended the wait. The capture was cleared at the
    // start of the round, so a line from another round cannot count.
    EXPECT_EQ(capture_.contains("[updater] the window did not show the installing state within 2000 ms \u2014 exiting"),
              page == Page::NeverDraws);
  }
  EXPECT_EQ(service_.apply_updates().size(), installs);
  EXPECT_TRUE(service_.received_commands("release-lease").empty());
  EXPECT_TRUE(service_.received_commands("disconnect").empty());
}

TEST_F(UpdateCommandsTest, WithoutAnnouncedLengthOnlyTheFirstNoticeAndInstalling) {
  peers::InstallerScript script;
  // Without an announced length no percentage can be worked out while bytes arrive, so no notice
  // follows the first. The closing one takes both byte counts from what was really received.
  script.content_length = false;
  serve(installer_, signer_->sign_release(installer_, "1.2.3"), "1.2.3", script);
  auto result = run(install_update(call()));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(notices(), (std::vector<std::string>{progress("downloading", 0, 0, 0),
                                                 progress("installing", 100, installer_.size(), installer_.size())}));
  for (const auto& f : flow_states())
    if (f.find("downloading") != std::string::npos) {
      EXPECT_EQ(f, R"({"state":"downloading","percent":0,"version":"1.2.3"})");
    }
}

TEST_F(UpdateCommandsTest, AnInstallerThatDoesNotVerifyIsNeitherWrittenNorHandedOver) {
  // This signature carries the configured key's id but was made by the other key. Comparing ids
  // would let it through, so only the signature check itself can refuse it.
  std::string foreign_with_our_id = other_->sign_release(installer_, "1.2.3");
  {
    // The other key's signature relabelled with our key id.
    const std::string ours = signer_->sign_release(installer_, "1.2.3");
    // The second line of a minisign file holds the base64 signature, after the comment on the
    // first; the lambda cuts out the text between the first two line ends.
    auto line = [](const std::string& s) {
      const auto a = s.find('\n') + 1;
      return s.substr(a, s.find('\n', a) - a);
    };
    auto sig = *util::base64_decode(line(foreign_with_our_id));
    // The eight bytes from offset 2 are the key id; the two before them and the signature behind
    // them stay as they were. The length does not change, so the new base64 line fits in the place
    // of the old.
    sig.replace(2, 8, util::base64_decode(line(ours))->substr(2, 8));
    foreign_with_our_id.replace(foreign_with_our_id.find(line(foreign_with_our_id)), line(foreign_with_our_id).size(),
                                util::base64_encode(sig));
  }
  const std::string good = signer_->sign_release(installer_, "1.2.3");
  struct Case {
    std::string name;
    std::string signature_file;
    // The server damages the byte at this position while the signature stays that of the undamaged
    // installer.
    std::optional<std::size_t> tamper_at;
    std::string detail_part;
  };
  // From the replayed release on, the signatures are genuine and by the right key, but their
  // signed comment does not fit. It must name setup.exe and the manifest's version exactly once;
  // otherwise an old installer could be served as a new one.
  const Case cases[] = {
      {"flipped byte", good, 777, "signature verification failed"},
      {"another key", other_->sign_release(installer_, "1.2.3"), std::nullopt, "is not the configured key"},
      {"key id relabelled", foreign_with_our_id, std::nullopt, "signature verification failed"},
      {"truncated signature", good.substr(0, good.size() / 2), std::nullopt, "signature: "},
      // A genuine older release replayed under the manifest's newer version.
      {"replayed older release", signer_->sign_release(installer_, "1.0.0"), std::nullopt,
       "signature is for version 1.0.0, not 1.2.3"},
      {"comment without a version", signer_->sign(installer_, "timestamp:0\tfile:setup.exe"), std::nullopt,
       "signature does not name its version"},
      {"comment naming the version twice", signer_->sign(installer_, "file:setup.exe version:1.0.0 version:1.2.3"),
       std::nullopt, "signature names its version twice"},
      {"another file", signer_->sign(installer_, "file:uninstall.exe version:1.2.3"), std::nullopt,
       "signature is for file \"uninstall.exe\""},
  };
  for (const auto& c : cases) {
    reset_flow();
    peers::InstallerScript script;
    script.tamper_at = c.tamper_at;
    serve(installer_, c.signature_file, "1.2.3", script);
    auto result = run(install_update(call()));
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().starts_with("update.download_failed: ")) << c.name << ": " << result.error();
    EXPECT_NE(result.error().find(c.detail_part), std::string::npos) << c.name << ": " << result.error();
    // Not even the update folder may exist, so verification has to come before the first write.
    // The cases share one root, so a file written by any of them would also fail those after it.
    EXPECT_FALSE(fs::exists(root())) << c.name << ": nothing written";
    EXPECT_EQ(flow_states().back(), error_flow("download", result.error())) << c.name;
    EXPECT_EQ(notices().back(), error_notice(result.error()));
    EXPECT_TRUE(capture_.contains("[updater] " + result.error()));
  }
  EXPECT_TRUE(service_.received_commands("apply-update").empty());
  EXPECT_EQ(exit_flag_sets_, 0);
}

// An install makes its own version check first. Finding nothing newer is an error for the caller,
// but the flow returns to idle, the page gets no notice, and the installer is never requested.
TEST_F(UpdateCommandsTest, NothingNewerIsNotAvailableWithoutANotice) {
  serve(installer_, signer_->sign_release(installer_, "0.0.19"), "0.0.19");
  auto result = run(install_update(call()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "update.not_available");
  EXPECT_TRUE(notices().empty());
  EXPECT_EQ(flow_states().back(), R"({"state":"idle"})");
  EXPECT_EQ(server_.requests_to("/download/setup.exe"), 0u);
}

TEST_F(UpdateCommandsTest, AStalledDownloadIsAbandonedAfterSixHundredSeconds) {
  peers::InstallerScript script;
  script.hang = true;
  serve(installer_, signer_->sign_release(installer_, "1.2.3"), "1.2.3", script);
  auto pending = start(install_update(call()));
  // The installer is requested only after the manifest has been read, so the limit awaited next is
  // the download's 600 s and no longer the check's 15 s.
  ASSERT_TRUE(wait_for_requests("/download/setup.exe", 1));
  ASSERT_TRUE(clock_.wait_for_waiting(1));
  clock_.advance(600s);
  auto result = pending.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "update.download_timeout: 600");
  EXPECT_EQ(flow_states().back(), error_flow("download", "update.download_timeout: 600"));
  EXPECT_FALSE(fs::exists(root()));
}

TEST_F(UpdateCommandsTest, ServiceFailuresKeepTheFilesAndReportApply) {
  struct Case {
    std::string script;  // of the service double; "absent": no service at that path
    std::string error;
  };
  // A reason given by the service follows the code after a colon, and a refusal without one leaves
  // the bare code. A missing reply is reported as a rejection too, while a service that cannot be
  // reached has a code of its own.
  const Case cases[] = {
      {"refuse-update", "update.apply_rejected: installer rejected"},
      {"refuse-update-silently", "update.apply_rejected"},
      {"ignore-update", "update.apply_rejected: Service reply timeout"},
      {"absent", "update.service_unreachable: "},
  };
  for (const auto& c : cases) {
    reset_flow();
    auto uc = call();
    if (c.script == "absent") {
      vpn_ipc::VpnIpcOptions options;
      options.connector = std::make_shared<platform::service_pipe::UnixSocketPipeConnector>(
          (dir_.path() / "no-service.sock").string(), ::getuid());
      // The manager from call() is replaced by one whose socket path has nobody listening, so the
      // hand-over fails at connecting.
      uc.vpn = vpn::vpn_manager_new(options);
    } else {
      ASSERT_TRUE(peers::apply_named_script(service_, c.script));
    }
    auto pending = start(install_update(std::move(uc)));
    if (c.script == "ignore-update") {
      // The double counts over the whole test: the two refusals before have each taken one
      // command, so this one is the third. Reordering the cases means changing the number.
      ASSERT_TRUE(service_.wait_for_commands("apply-update", 3));
      ASSERT_TRUE(reply_clock_.wait_for_waiting(1));
      reply_clock_.advance(10s);
    }
    auto result = pending.get();
    ASSERT_FALSE(result) << c.script;
    EXPECT_TRUE(result.error().starts_with(c.error)) << c.script << ": " << result.error();
    if (c.script != "absent") {
      // The prefix alone could not tell the rejections apart, since all begin with
      // update.apply_rejected. Only the unreachable case is left at the prefix, because the rest
      // of its text is not fixed here.
      EXPECT_EQ(result.error(), c.error);
      EXPECT_TRUE(capture_.contains("[updater] service rejected apply-update: " + c.error));
    }
    EXPECT_EQ(flow_states().back(), error_flow("apply", result.error()));
    EXPECT_EQ(notices().back(), error_notice(result.error()));
    EXPECT_TRUE(fs::exists(folder() / "setup.exe"));
    EXPECT_TRUE(fs::exists(folder() / "setup.exe.sig"));
  }
  // A failed hand-over must leave the application running: the exit flag was never set and no exit
  // was requested.
  EXPECT_EQ(exit_flag_sets_, 0);
  EXPECT_EQ(world_.app->exit_requests().size(), exits_before_);
}

}  // namespace
}  // namespace pallacor::commands::update
