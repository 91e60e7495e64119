// The workplace commands against the gateway double with a signed-in
// session: the listing and its state, the cache on disk, opening through
// the fake opener and saving through the fake dialog.
#include "commands/rdp/rdp_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>

#include "gateway_client_fixture.h"
#include "idp_double.h"
#include "lib/log_capture.h"
#include "platform/dialog/fake/fake_save_dialog.h"
#include "platform/opener/fake/fake_url_opener.h"
#include "rdp/workplace_cache.h"
#include "session_test_support.h"
#include "sign_in_fixture.h"
#include "testkit/temp_dir.h"
#include "util/digest.h"
#include "util/hex.h"

namespace pallacor::commands::rdp {
namespace {

namespace fs = std::filesystem;
using auth::AuthManager;
using pallacor::rdp::RdpListStatus;
using pallacor::rdp::RdpShared;
using platform::dialog::SaveChoice;

// The bytes the gateway double serves for desk1.rdp when no answer is queued. The tests compare
// cached and saved files with them byte for byte, so this text, CRLF line ends included, must stay
// equal to the double's own.
const std::string kDesk1 = "full address:s:desk1.corp.example\r\nusername:s:alice\r\nprompt for credentials:i:1\r\n";
const std::string kDownloadPath = "/api/rdp/acme/desk1.rdp";

// Lower-case hex, 64 digits, the form the listing and the cache checks are fed with.
std::string sha_of(std::string_view bytes) { return util::hex_lower(util::sha256(bytes)); }

peers::ScriptedAnswer json_answer(int status, std::string body) {
  peers::ScriptedAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

// The 401 that makes a command refresh its token and repeat the request once.
peers::ScriptedAnswer expired_token() { return json_answer(401, R"({"detail":"Signature has expired"})"); }

// Writes a file below `dir`, creating the folders on the way.
void put(const testkit::TempDir& dir, const std::string& name, const std::string& content) {
  std::filesystem::create_directories((dir.path() / name).parent_path());
  dir.write(name, content);
}

// A missing folder gives an empty list, because the error code overload ends the walk instead of
// throwing. Sorting is needed since directory order is unspecified.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec)) names.push_back(fs::relative(e.path(), dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

// The workplace lines of one level, in order.
std::vector<std::string> rdp_lines(const log::LogCapture& capture, spdlog::level::level_enum level) {
  std::vector<std::string> lines;
  for (const auto& r : capture.records())
    if (r.target == "zelvo_gateway_lib::rdp" && r.level == level) lines.push_back(r.message);
  return lines;
}

// The world with its app and runtime is one shared instance that outlives each test, while the
// provider, the folder, the opener and the dialog are new for each. SetUp() therefore has to clear
// what an earlier test left in the app.
class RdpCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ending session of an earlier test runs in the background on the same world; it has to
    // finish before this test changes the state under it.
    ASSERT_TRUE(auth::testing::wait_for_session_ending());
    auto& states = world_.app->states();
    // The session's ending (a refused refresh) disconnects the VPN first.
    if (!states.try_get<vpn::SharedVpnManager>()) states.manage("vpn", vpn::vpn_manager_new());
    // Registered once and then reused by later tests, so `shared_` is the very object that
    // reset_rdp_state() finds through the app. A separate one would miss the simulated sign-out.
    if (!states.try_get<RdpShared>()) states.manage("rdpState", RdpShared::create());
    shared_ = states.get<RdpShared>();
    world_.app->set_app_local_data_dir(dir_.path() / "app");
    pallacor::rdp::reset_rdp_state(*world_.app);
  }

  // Puts a new session in place of the current one, so a test may call it again midway to get a
  // token that is due for refresh.
  void sign_in() {
    world_.with_session([&](AuthManager& a) {
      a = idp_.make_session(world_.runtime.blocking_executor());
      idp_.sign_in(a, {"staff"}, 10'000);
      return 0;
    });
  }

  // Collects what one command needs, as the dispatcher would pass it. The VPN manager is a new one
  // for each call, so the state chosen here touches neither the app's manager nor another call.
  // The desktop lambda holds `this`, so a call must end before the fixture does.
  RdpCall call(vpn::VpnState vpn_state = vpn::VpnState::Connected) {
    RdpCall c;
    c.app = world_.app;
    c.auth = world_.auth;
    http::ClientOptions trust;
    // The double's certificate is added as trusted and its address stands in for the real host, so
    // the client runs its normal TLS path against the test server.
    trust.extra_ca_pem = idp_.server().ca_pem();
    trust.connect_to = idp_.server().connect_to();
    c.ccd = std::make_shared<ccd::CcdClient>(
        peers::GatewayDouble::url("/api/ccd"), peers::GatewayDouble::url("/api/config"),
        world_.runtime.blocking_executor(), ccd::testing::test_auth_headers(), trust);
    c.rdp = shared_;
    c.vpn = vpn::vpn_manager_new();
    c.vpn->value.set_state(vpn_state);
    c.opener = opener_;
    c.dialog = dialog_;
    c.desktop_folder = [this] { return std::optional<fs::path>(dir_.path() / "Desktop"); };
    return c;
  }

  // Runs the coroutine to its end and blocks, so the recorded state and the log are complete when
  // it returns.
  Expected<std::string> list() { return world_.run(rdp_list(call())); }
  Expected<std::string> open(std::string file = "desk1.rdp", vpn::VpnState state = vpn::VpnState::Connected) {
    return world_.run(rdp_open(call(state), "acme", std::move(file)));
  }
  Expected<std::string> save(RdpCall c) { return world_.run(rdp_save(std::move(c), "acme", "desk1.rdp")); }

  // Copies the state under its lock, so the checks work on one consistent snapshot.
  pallacor::rdp::RdpInner state() {
    std::lock_guard lock(shared_->mutex);
    return shared_->state;
  }
  fs::path cache() const { return dir_.path() / "app" / "rdp"; }
  // The gateway and the identity provider are one server, with one request log and one
  // clear_log().
  peers::GatewayDouble& gateway() { return idp_.server(); }
  std::size_t downloads() { return gateway().requests_to(kDownloadPath).size(); }

  auth::testing::SignInWorld& world_ = auth::testing::SignInWorld::get();
  auth::testing::IdpDouble idp_;
  testkit::TempDir dir_;
  std::shared_ptr<RdpShared> shared_;
  std::shared_ptr<platform::opener::fake::FakeUrlOpener> opener_ =
      std::make_shared<platform::opener::fake::FakeUrlOpener>();
  std::shared_ptr<platform::dialog::fake::FakeSaveDialog> dialog_ =
      std::make_shared<platform::dialog::fake::FakeSaveDialog>();
};

// ---- rdp_list -----------------------------------------------------------------

TEST_F(RdpCommandsTest, ListingIsValidatedRecordedAndAnswered) {
  // Three entries test the rules. " Main office" loses its outer blanks and the control character,
  // and an empty name falls back to the file's stem, "Desk". The third has a hash of 63 digits and
  // is dropped, though its tenant beta stays. Gamma is missing from the tenant list but owns a
  // valid file, so it is added at the end.
  sign_in();
  const std::string sha = sha_of("x");
  gateway().enqueue("GET", "/api/rdp",
                    json_answer(200, R"({"ok":true,"tenants":["beta","alpha"],"files":[
      {"tenant":"alpha","file":"Office.rdp","name":" Main office\u0007 ","size":12,"sha256":")" +
                                         sha + R"(",
       "modified":"2026-12-01","gateway":"rdgw.corp.example"},
      {"tenant":"gamma","file":"Desk.rdp","name":"","size":5,"sha256":")" +
                                         sha + R"("},
      {"tenant":"beta","file":"bad.rdp","name":"x","size":5,"sha256":")" +
                                         sha.substr(1) + R"("}]})"));
  log::LogCapture capture;
  const auto result = list();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, R"({"available":true,"tenants":["beta","alpha","gamma"],"files":[)"
                     R"({"tenant":"alpha","file":"Office.rdp","name":"Main office","size":12,"sha256":")" +
                         sha +
                         R"(","modified":"2026-12-01","gateway":"rdgw.corp.example","target":null},)"
                         R"({"tenant":"gamma","file":"Desk.rdp","name":"Desk","size":5,"sha256":")" +
                         sha + R"(","modified":null,"gateway":null,"target":null}]})");
  EXPECT_EQ(rdp_lines(capture, spdlog::level::warn),
            std::vector<std::string>{"[rdp] 1 list entr(y/ies) dropped: name, hash or size against the rules"});
  EXPECT_TRUE(capture.contains("[rdp] list: 2 file(s) for 3 tenant(s), 0 stale cache entr(y/ies) removed"));
  const auto s = state();
  EXPECT_EQ(s.status, RdpListStatus::Ok);
  EXPECT_EQ(s.dropped_invalid, 1u);
  EXPECT_TRUE(s.available);
  // rfind() with position 0 returns 0 only when the value starts with the text; a missing header
  // becomes "" and fails.
  EXPECT_EQ(gateway().requests_to("/api/rdp").at(0).header("Authorization").value_or("").rfind("DPoP ", 0), 0u);
}

TEST_F(RdpCommandsTest, NoWorkplacesHidesTheSectionAndDeletesTheCache) {
  sign_in();
  ASSERT_TRUE(list());
  // Opening once puts a file into the cache; without it the later check that the folder is gone
  // would prove nothing.
  ASSERT_TRUE(open());
  ASSERT_TRUE(fs::exists(cache() / "acme" / "desk1.rdp"));
  // A 404 is an answer and not a failure: the command succeeds with available false, and the
  // cached files go with the list.
  gateway().enqueue("GET", "/api/rdp", json_answer(404, R"({"detail":"no rdp files"})"));
  log::LogCapture capture;
  const auto result = list();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, R"({"available":false,"tenants":[],"files":[]})");
  EXPECT_FALSE(fs::exists(cache()));
  EXPECT_TRUE(capture.contains("[rdp] server has no RDP files (404) -- section hidden"));
  const auto s = state();
  EXPECT_EQ(s.status, RdpListStatus::Unavailable);
  EXPECT_FALSE(s.available);
  EXPECT_TRUE(s.files.empty());
}

TEST_F(RdpCommandsTest, AFailedListingKeepsTheListAndNotesTheError) {
  sign_in();
  ASSERT_TRUE(list());
  // Unlike the 404, a 403 fails the command but touches only status and last_error. The one file
  // and the tenant from the first listing stay, so the section remains usable.
  gateway().enqueue("GET", "/api/rdp", json_answer(403, R"({"detail":"forbidden"})"));
  log::LogCapture capture;
  const auto result = list();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "rdp.forbidden");
  EXPECT_EQ(rdp_lines(capture, spdlog::level::warn), std::vector<std::string>{"[rdp] list failed: rdp.forbidden"});
  const auto s = state();
  EXPECT_EQ(s.status, RdpListStatus::Error);
  EXPECT_EQ(s.last_error, "rdp.forbidden");
  EXPECT_EQ(s.files.size(), 1u);
  EXPECT_EQ(s.tenants, std::vector<std::string>{"acme"});
  EXPECT_TRUE(s.available);
}

TEST_F(RdpCommandsTest, AnExpiredTokenIsRefreshedOnceOnly) {
  sign_in();
  // Only the first request is refused; the repeat after the refresh gets the double's usual
  // listing, hence two requests.
  gateway().enqueue("GET", "/api/rdp", expired_token());
  idp_.answer_token(200, idp_.token_body({"staff"}, std::nullopt, "DPoP"));
  ASSERT_TRUE(list());
  EXPECT_EQ(gateway().requests_to("/api/rdp").size(), 2u);
  EXPECT_EQ(state().status, RdpListStatus::Ok);

  sign_in();  // near its expiry again, so the refresh asks the provider
  // Clearing comes before the token requests are counted, because both paths share one log; the
  // other way round the baseline would include entries that no longer exist.
  gateway().clear_log();
  const auto asked = idp_.server().requests_to(auth::testing::kDoubleTokenPath).size();
  gateway().enqueue("GET", "/api/rdp", expired_token());
  // The repeated request is refused too. A second refresh must not follow, or a server that
  // refuses each token would keep the client in a loop: two listings, one token request, then the
  // error.
  gateway().enqueue("GET", "/api/rdp", expired_token());
  idp_.answer_token(200, idp_.token_body({"staff"}, std::nullopt, "DPoP"));
  const auto result = list();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "auth.token_expired");
  EXPECT_EQ(gateway().requests_to("/api/rdp").size(), 2u);
  EXPECT_EQ(idp_.server().requests_to(auth::testing::kDoubleTokenPath).size(), asked + 1) << "one refresh";
  EXPECT_EQ(state().status, RdpListStatus::Error);
  EXPECT_EQ(state().last_error, "auth.token_expired");

  // A refused refresh ends the session; the listing records nothing.
  sign_in();
  gateway().enqueue("GET", "/api/rdp", expired_token());
  idp_.answer_token(400, R"({"error":"invalid_grant"})");
  log::LogCapture capture;
  EXPECT_EQ(list().error(), "auth.session_expired");
  EXPECT_TRUE(rdp_lines(capture, spdlog::level::warn).empty());
  // The refused refresh ends the session in a task of its own, which must not run on into the next
  // test.
  ASSERT_TRUE(auth::testing::wait_for_session_ending());
}

TEST_F(RdpCommandsTest, SignedOutOrSigningOutDuringTheCall) {
  EXPECT_EQ(list().error(), "auth.not_authenticated");
  EXPECT_TRUE(gateway().requests_to("/api/rdp").empty());

  sign_in();
  std::promise<void> release;
  auto answer = json_answer(200, R"({"ok":true,"tenants":["acme"],"files":[]})");
  // The double holds this answer back until the promise is set, which keeps the listing in flight
  // while the sign-out happens.
  answer.hold = release.get_future().share();
  gateway().enqueue("GET", "/api/rdp", answer);
  auto pending = boost::asio::co_spawn(world_.runtime.executor(), rdp_list(call()), boost::asio::use_future);
  // The result is only stored here and asserted after the release. An ASSERT at this point would
  // leave the test with the coroutine still waiting and using the fixture.
  const bool under_way = auth::testing::wait_until([&] { return gateway().requests_to("/api/rdp").size() == 1; });
  pallacor::rdp::reset_rdp_state(*world_.app);  // the sign-out
  release.set_value();
  ASSERT_TRUE(under_way);
  const auto result = pending.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "auth.not_authenticated");
  // The late answer names the tenant acme, yet nothing of it may reach the state that the sign-out
  // has reset.
  EXPECT_EQ(state().status, RdpListStatus::NotLoaded);
  EXPECT_TRUE(state().tenants.empty());
}

TEST_F(RdpCommandsTest, ListingRemovesStaleCacheEntries) {
  sign_in();
  // Of these entries only t/OFFICE.RDP belongs to the listing, which names it Office.rdp: the
  // clean-up compares names without case. The four removals are t/sub, t/old.rdp, loose.txt and
  // the folder u, which counts as one together with its file.
  fs::create_directories(cache() / "t" / "sub");
  put(dir_, "app/rdp/t/OFFICE.RDP", "kept");
  put(dir_, "app/rdp/t/old.rdp", "stale");
  put(dir_, "app/rdp/u/Office.rdp", "another tenant");
  put(dir_, "app/rdp/loose.txt", "loose");
  gateway().enqueue("GET", "/api/rdp",
                    json_answer(200, R"({"ok":true,"tenants":["t"],"files":[
      {"tenant":"t","file":"Office.rdp","name":"Office","size":4,"sha256":")" +
                                         sha_of("kept") + R"("}]})"));
  log::LogCapture capture;
  ASSERT_TRUE(list());
  EXPECT_TRUE(capture.contains("[rdp] list: 1 file(s) for 1 tenant(s), 4 stale cache entr(y/ies) removed"));
  EXPECT_EQ(names_in(cache()), (std::vector<std::string>{"t", "t/OFFICE.RDP"}));
}

// ---- rdp_open -------------------------------------------------------------------

TEST_F(RdpCommandsTest, OpenDownloadsOnceAndHandsTheCachedPathToTheOpener) {
  sign_in();
  ASSERT_TRUE(list());
  // The VPN state is checked before anything is fetched, so these refusals cause no download.
  for (auto s : {vpn::VpnState::Disconnected, vpn::VpnState::Connecting, vpn::VpnState::Reconnecting,
                 vpn::VpnState::AuthPending}) {
    EXPECT_EQ(open("desk1.rdp", s).error(), "rdp.not_connected");
  }
  EXPECT_EQ(downloads(), 0u);

  log::LogCapture capture;
  // "null" is the JSON answer of a command without a result; value_or() turns an error into a text
  // that shows up as a mismatch.
  ASSERT_EQ(open().value_or("failed"), "null");
  ASSERT_EQ(open().value_or("failed"), "null");
  EXPECT_EQ(downloads(), 1u) << "the valid cached copy saves the second download";
  const auto path = cache() / "acme" / "desk1.rdp";
  EXPECT_EQ(opener_->opened_paths(), (std::vector<fs::path>{path, path}));
  EXPECT_EQ(dir_.read("app/rdp/acme/desk1.rdp"), kDesk1);
  EXPECT_EQ(rdp_lines(capture, spdlog::level::info),
            (std::vector<std::string>{"[rdp] file of tenant acme downloaded and cached",
                                      "[rdp] opening a file of tenant acme", "[rdp] opening a file of tenant acme"}));

  // The name must match the listing exactly, case included, although the cache clean-up is looser.
  EXPECT_EQ(open("Desk1.rdp").error(), "rdp.unknown_file");
  // The opener's own text is appended to the error code, so the reason reaches the user interface.
  opener_->fail_with("no handler for application/x-rdp");
  EXPECT_EQ(open().error(), "rdp.open_failed: no handler for application/x-rdp");
}

TEST_F(RdpCommandsTest, DownloadsAreCheckedAgainstBothHashes) {
  sign_in();
  ASSERT_TRUE(list());
  // The body must match both the x-content-sha256 header and the hash from the listing. The first
  // answer breaks only the header, the second has a header that fits its changed body but not the
  // listing, and the third is right with its hash in capitals. They are served in this order.
  peers::ScriptedAnswer header_differs;
  header_differs.body = kDesk1;
  header_differs.headers = {{"x-content-sha256", sha_of("other")}};
  peers::ScriptedAnswer listing_differs;
  listing_differs.body = kDesk1 + "changed:i:1\r\n";
  listing_differs.headers = {{"x-content-sha256", sha_of(listing_differs.body)}};
  peers::ScriptedAnswer header_in_capitals;
  header_in_capitals.body = kDesk1;
  std::string upper = sha_of(kDesk1);
  // The cast to unsigned char is required: toupper() is undefined for negative char values.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  header_in_capitals.headers = {{"x-content-sha256", upper}};
  gateway().enqueue("GET", kDownloadPath, header_differs);
  gateway().enqueue("GET", kDownloadPath, listing_differs);
  gateway().enqueue("GET", kDownloadPath, header_in_capitals);

  EXPECT_EQ(open().error(), "rdp.hash_mismatch");
  EXPECT_EQ(open().error(), "rdp.hash_mismatch");
  EXPECT_FALSE(fs::exists(cache() / "acme" / "desk1.rdp"));
  EXPECT_EQ(open().value_or("failed"), "null");
  // A refused download leaves nothing in the cache, so each of the three opens has to ask the
  // gateway again.
  EXPECT_EQ(downloads(), 3u);
}

TEST_F(RdpCommandsTest, ACopyChangedBeforeOpeningIsRemoved) {
  const auto path = dir_.write("desk1.rdp", kDesk1);
  // An unchanged copy passes and stays on disk; the same call after the appended line fails and
  // deletes the file, so a changed copy can't be picked up by a later open.
  EXPECT_TRUE(pallacor::rdp::recheck_before_opening(path, sha_of(kDesk1)));
  { std::ofstream(path, std::ios::app) << "alternate shell:s:cmd.exe\r\n"; }
  log::LogCapture capture;
  EXPECT_EQ(pallacor::rdp::recheck_before_opening(path, sha_of(kDesk1)).error(), "rdp.hash_mismatch");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(rdp_lines(capture, spdlog::level::warn),
            std::vector<std::string>{"[rdp] cached file changed before opening -- removed"});
}

TEST_F(RdpCommandsTest, ALinkedTenantFolderIsRefusedAndNothingIsWrittenOutside) {
  sign_in();
  ASSERT_TRUE(list());
  const auto outside = dir_.path() / "outside";
  fs::create_directories(outside);
  fs::create_directories(cache());
  // The link is made after the listing, since a listing also tidies the cache folder. Following it
  // would put the download into `outside`; the open has to stop before writing or starting
  // anything.
  fs::create_directory_symlink(outside, cache() / "acme");
  EXPECT_EQ(open().error(), "rdp.invalid_name");
  EXPECT_TRUE(names_in(outside).empty());
  EXPECT_TRUE(opener_->opened_paths().empty());
}

// ---- rdp_save -------------------------------------------------------------------

TEST_F(RdpCommandsTest, SaveWritesWhereTheDialogPoints) {
  sign_in();
  ASSERT_TRUE(list());
  const auto target = dir_.path() / "Desktop" / "mine.rdp";
  fs::create_directories(target.parent_path());
  // The file already exists, so the successful saves have to replace it; the read after the loop
  // expects exactly the downloaded bytes.
  dir_.write("Desktop/mine.rdp", "an older, longer file that is replaced whole");
  struct Case {
    const char* what;
    Expected<SaveChoice> choice;
    std::string outcome;
  };
  const std::string file_url = "file://" + target.string();
  // A successful save answers the chosen path as a JSON string, and a file URL gives the same path
  // as the plain one. Cancelling is no error and answers null. A missing folder isn't created but
  // reported with the system's text.
  const Case cases[] = {
      {"a path", SaveChoice{SaveChoice::Kind::path, target.string()}, util::to_text(util::JsonValue(target.string()))},
      {"a file URL", SaveChoice{SaveChoice::Kind::url, file_url}, util::to_text(util::JsonValue(target.string()))},
      {"another URL", SaveChoice{SaveChoice::Kind::url, "smb://server/share/mine.rdp"},
       "rdp.path_invalid: URL is not a valid path"},
      {"cancelled", SaveChoice{}, "null"},
      {"a folder that does not exist",
       SaveChoice{SaveChoice::Kind::path, (dir_.path() / "missing" / "mine.rdp").string()},
       "rdp.save_failed: No such file or directory"},
      {"the dialog failed", unexpected("no display"), "rdp.dialog_failed: no display"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dialog_->answer(c.choice);
    log::LogCapture capture;
    const auto r = save(call(vpn::VpnState::Disconnected));
    EXPECT_EQ(r ? *r : r.error(), c.outcome);
    // Only a JSON string starts with a quote, so the first character tells the real saves from
    // null and the error codes, and only those may log "saved".
    EXPECT_EQ(capture.contains("[rdp] file of tenant acme saved"), c.outcome.front() == '"');
  }
  EXPECT_EQ(dir_.read("Desktop/mine.rdp"), kDesk1);
  EXPECT_EQ(downloads(), 1u) << "saving works with the tunnel down and reuses the cached copy";

  const auto requests = dialog_->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].file_name, "desk1.rdp");
  EXPECT_EQ(requests[0].filter_name, "Remote Desktop connection");
  EXPECT_EQ(requests[0].extensions, std::vector<std::string>{"rdp"});
  EXPECT_EQ(requests[0].start_folder, dir_.path() / "Desktop");

  // The language changes the label of the file type filter in the dialog.
  auto german = call();
  german.language = lib::UiLanguage::De;
  dialog_->answer(SaveChoice{});
  EXPECT_EQ(save(std::move(german)).value_or("failed"), "null");
  EXPECT_EQ(dialog_->requests().back().filter_name, "Remotedesktopverbindung");

  EXPECT_EQ(world_.run(rdp_save(call(), "acme", "nothing.rdp")).error(), "rdp.unknown_file");
  // `requests` is the copy taken before the German call. That call adds one dialog and the unknown
  // file none, hence exactly one more.
  EXPECT_EQ(dialog_->requests().size(), requests.size() + 1) << "no dialog without a verified copy";
}

TEST_F(RdpCommandsTest, SavedFileIsPrivateAndReplacesALinkAtItsName) {
  sign_in();
  ASSERT_TRUE(list());
  fs::create_directories(dir_.path() / "Desktop");
  const auto victim = dir_.write("victim.txt", "must stay");
  const auto linked = dir_.path() / "Desktop" / "linked.rdp";
  // The chosen name is a link to another file. Writing through it would overwrite victim.txt, so
  // the save has to replace the link itself by a regular file.
  fs::create_symlink(victim, linked);
  const auto fresh = dir_.path() / "Desktop" / "fresh.rdp";
  for (const auto& target : {linked, fresh}) {
    SCOPED_TRACE(target.string());
    dialog_->answer(SaveChoice{SaveChoice::Kind::path, target.string()});
    ASSERT_TRUE(save(call()));
    // Checked before the permissions, because fs::status() follows links and would otherwise
    // report those of the link's target.
    EXPECT_FALSE(fs::is_symlink(target));
    // Owner read and write only, for a replaced name as well as for a new one.
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kDesk1);
  }
  EXPECT_EQ(dir_.read("victim.txt"), "must stay");
  std::vector<std::string> names;
  // The listing of the whole folder shows that both saves leave just their targets behind.
  for (const auto& entry : fs::directory_iterator(dir_.path() / "Desktop")) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"fresh.rdp", "linked.rdp"})) << "no temporary file is left";
}

}  // namespace
}  // namespace pallacor::commands::rdp
