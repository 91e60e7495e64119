// The device key in this computer's key storage: the key file when there is
// no TPM, and a software TPM (swtpm) for the hardware path.
#include "platform/keystore/linux/linux_key_storage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "device_key/device_key_cache.h"
#include "dpop/dpop_proof.h"
#include "lib/log_capture.h"
#include "platform/keystore/linux/file_key_provider.h"
#include "platform/keystore/fake/fake_key_storage.h"
#include "platform/keystore/linux/tpm_key_provider.h"
#include "testkit/es256_verify.h"
#include "testkit/software_tpm.h"
#include "testkit/temp_dir.h"

namespace pallacor::device_key {
namespace {

namespace fs = std::filesystem;
namespace ks = platform::keystore;
namespace ls = platform::keystore::linux_store;

constexpr std::string_view kAbsentTpm = "device:/nonexistent/tpmrm0";

// One start of the client over the given key folder and TPM (and keyring).
struct ClientRun {
  ClientRun(const fs::path& folder, std::string tcti, std::shared_ptr<ls::SecretVault> vault = nullptr)
      : storage(folder, std::move(tcti), std::move(vault)), cache(storage, no_tpm_report, [this](std::string_view kind, std::string d) {
          events.push_back(std::string(kind) + "=" + d);
        }) {}
  ls::LinuxKeyStorage storage;
  ks::fake::FakeTpmQuery no_tpm_report;
  DeviceKeyCache cache;
  std::vector<std::string> events;
};

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The key's identity as the identity provider and the gateway see it.
std::string thumbprint(const DeviceKey& key) { return dpop::jwk_thumbprint(dpop::dpop_jwk_text(key.public_key())); }

// The key tool's answer, "<thumbprint> <protection>", from a process of its
// own: a later start of the client that shares nothing with this one.
struct ToolRun {
  int exit_code = -1;
  std::string out;  // the last line of its output (log lines come before it)
};

ToolRun run_key_tool(const fs::path& folder, const std::string& tcti) {
  ToolRun run;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> args = {PALLACOR_KEY_THUMBPRINT_TOOL, folder.string(), tcti};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, PALLACOR_KEY_THUMBPRINT_TOOL, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc == 0) {
    char buf[256];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) run.out.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  }
  if (run.out.ends_with('\n')) run.out.pop_back();
  run.out.erase(0, run.out.rfind('\n') + 1);  // npos + 1 == 0: a single line stays
  ::close(out[0]);
  return run;
}

// Two runs of the tool over one folder, then this process: one key.
void expect_one_key_across_processes(const fs::path& folder, const std::string& tcti, std::string_view protection) {
  const ToolRun first = run_key_tool(folder, tcti);
  ASSERT_EQ(first.exit_code, 0);
  const ToolRun second = run_key_tool(folder, tcti);
  ASSERT_EQ(second.exit_code, 0);
  EXPECT_EQ(first.out, second.out);
  EXPECT_TRUE(first.out.ends_with(" " + std::string(protection))) << first.out;
  EXPECT_EQ(first.out.find(' '), 43u) << first.out;  // a SHA-256 in base64url

  ClientRun here(folder, tcti);
  auto key = here.cache.shared_device_key();
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(thumbprint(**key), first.out.substr(0, first.out.find(' ')));
}

class KeyFile : public ::testing::Test {
 protected:
  testkit::TempDir dir;
  fs::path folder = dir.path() / "data" / "device-key";
  fs::path key_file = folder / ls::FileKeyProvider::file_name(kDeviceKeyName);
};

TEST_F(KeyFile, WithoutTpmTheKeyFileIsCreatedPrivateAndReopenedNextRun) {
  std::string first_thumbprint;
  {
    ClientRun first(folder, std::string(kAbsentTpm));
    auto key = first.cache.shared_device_key();
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ((*key)->protection(), KeyProtection::file);  // a plain file is not a key store
    EXPECT_EQ(first.cache.key_fallback_note(),
              "no TPM key (open provider: No such file or directory (0x00000002)), using the software key store");
    auto signature = (*key)->sign(std::string_view("payload"));
    ASSERT_TRUE(signature);
    EXPECT_TRUE(testkit::es256_verify((*key)->public_key(), "payload", *signature));
    first_thumbprint = thumbprint(**key);
  }
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(key_file), 0600u);
  EXPECT_TRUE(dir.read("data/device-key/" + ls::FileKeyProvider::file_name(kDeviceKeyName))
                  .starts_with("-----BEGIN PRIVATE KEY-----\n"));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);  // no temp file left

  ClientRun second(folder, std::string(kAbsentTpm));
  auto key = second.cache.shared_device_key();
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(thumbprint(**key), first_thumbprint);
  EXPECT_EQ(second.cache.key_fallback_note(), std::nullopt);
  EXPECT_EQ(second.events, (std::vector<std::string>{"tpm=none", "device_key=file"}));

  second.cache.delete_device_key();
  EXPECT_FALSE(fs::exists(key_file));
}

TEST_F(KeyFile, TwoProcessesInTurnOpenTheSameKey) {
  expect_one_key_across_processes(folder, std::string(kAbsentTpm), "file");
}

TEST_F(KeyFile, ALinkOrADamagedFileAtTheKeysNameIsRefused) {
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path elsewhere = dir.write("elsewhere.pem", "not a key");
  fs::create_symlink(elsewhere, key_file);
  ClientRun linked(folder, std::string(kAbsentTpm));
  auto key = linked.cache.shared_device_key();
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), "open key: Too many levels of symbolic links (0x00000028)");

  fs::remove(key_file);
  dir.write("data/device-key/" + ls::FileKeyProvider::file_name(kDeviceKeyName), "-----BEGIN PRIVATE KEY-----\nAAAA\n");
  ClientRun damaged(folder, std::string(kAbsentTpm));
  key = damaged.cache.shared_device_key();
  ASSERT_FALSE(key);
  EXPECT_TRUE(key.error().starts_with("open key: ")) << key.error();
}

// A key folder or key file that another local user prepared (another owner,
// open to others, a link in the folder's place) is refused with the key
// storage's error, and its key is never used nor replaced.
TEST_F(KeyFile, AFolderOrFileThisUserDidNotMakeIsRefused) {
  constexpr uid_t kOtherUid = 4242;
  const bool can_chown = ::geteuid() == 0;
  // A valid key, made in the right place, then planted by moving it around.
  std::string planted_pem;
  {
    ClientRun maker(folder, std::string(kAbsentTpm));
    ASSERT_TRUE(maker.cache.shared_device_key());
    planted_pem = dir.read("data/device-key/" + ls::FileKeyProvider::file_name(kDeviceKeyName));
  }
  struct Case {
    const char* name;
    std::function<void()> plant;
    const char* error_part;
  };
  const fs::path other = dir.path() / "other-folder";
  const std::vector<Case> cases = {
      {"folder open to others", [&] { ::chmod(folder.c_str(), 0777); }, "key folder is not private"},
      {"folder readable by the group", [&] { ::chmod(folder.c_str(), 0750); }, "key folder is not private"},
      {"key file readable by others", [&] { ::chmod(key_file.c_str(), 0644); }, "key file is not private"},
      {"folder replaced by a link",
       [&] {
         fs::rename(folder, other);
         fs::create_directory_symlink(other, folder);
       },
       "open key: Not a directory"},
      {"folder of another owner",
       [&] {
         if (can_chown) ::chown(folder.c_str(), kOtherUid, kOtherUid);
       },
       "key folder is not private"},
      {"key file of another owner",
       [&] {
         if (can_chown) ::chown(key_file.c_str(), kOtherUid, kOtherUid);
       },
       "key file is not private"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string_view(c.name).find("another owner") != std::string_view::npos && !can_chown) continue;
    fs::remove_all(other);
    fs::remove_all(folder);  // a link left by an earlier case goes, not its target
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    dir.write("data/device-key/" + ls::FileKeyProvider::file_name(kDeviceKeyName), planted_pem);
    ::chmod(key_file.c_str(), 0600);
    c.plant();
    ClientRun run(folder, std::string(kAbsentTpm));
    auto key = run.cache.shared_device_key();
    ASSERT_FALSE(key) << "a planted key was used";
    EXPECT_NE(key.error().find(c.error_part), std::string::npos) << key.error();
    EXPECT_EQ(dir.read((fs::exists(other) ? "other-folder/" : "data/device-key/") +
                       ls::FileKeyProvider::file_name(kDeviceKeyName)),
              planted_pem)
        << "the planted file was replaced";
  }
}

// A fresh key in a folder that is already open to others is not written.
TEST_F(KeyFile, ANewKeyIsNotWrittenIntoAFolderOpenToOthers) {
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  ClientRun run(folder, std::string(kAbsentTpm));
  auto key = run.cache.shared_device_key();
  ASSERT_FALSE(key);
  EXPECT_NE(key.error().find("key folder is not private"), std::string::npos) << key.error();
  EXPECT_FALSE(fs::exists(key_file));
}

// A keyring that answers every call only through a prompt: locked, it asks
// the user to unlock it, and the prompt either never comes back (a session
// without a display) or is dismissed.
class PromptingKeyring final : public ls::SecretVault {
 public:
  explicit PromptingKeyring(bool dismissed) : dismissed_(dismissed) {}

  Expected<std::optional<std::string>, ks::SystemError> load(std::string_view) override {
    if (auto answer = prompt(); !answer) return unexpected(answer.error());
    return std::optional<std::string>();
  }
  Expected<void, ks::SystemError> store(std::string_view, std::string_view) override { return prompt(); }
  Expected<void, ks::SystemError> remove(std::string_view) override { return prompt(); }
  void cancel() override {
    std::lock_guard lock(mu_);
    cancelled_ = true;
    changed_.notify_all();
  }

  // Blocks until a call shows its prompt (false after 10 s of real time, so
  // a broken test fails instead of hanging).
  bool wait_for_prompt() {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return prompts_ > 0; });
  }
  int prompts() {
    std::lock_guard lock(mu_);
    return prompts_;
  }

 private:
  Expected<void, ks::SystemError> prompt() {
    std::unique_lock lock(mu_);
    ++prompts_;
    changed_.notify_all();
    if (!dismissed_) changed_.wait(lock, [&] { return cancelled_; });
    return unexpected(ks::SystemError{"keyring prompt dismissed", 0x80090030});
  }

  const bool dismissed_;
  std::mutex mu_;
  std::condition_variable changed_;
  int prompts_ = 0;
  bool cancelled_ = false;
};

// A locked keyring never keeps the first use of the key waiting past the
// limit on the clock: the key goes to its file, reported "file", and the
// log says why; the keyring is not asked again by the same process.
TEST_F(KeyFile, ALockedKeyringWhosePromptIsNotAnsweredFallsBackToTheFile) {
  using namespace std::chrono_literals;
  for (const bool dismissed : {false, true}) {
    SCOPED_TRACE(dismissed ? "prompt dismissed" : "prompt never answered");
    fs::remove_all(folder);
    auto keyring = std::make_shared<PromptingKeyring>(dismissed);
    util::FakeClock clock;
    log::LogCapture capture;
    ClientRun run(folder, std::string(kAbsentTpm), ls::bounded_secret_vault(keyring, clock, 20s));
    auto opened = std::async(std::launch::async, [&] { return run.cache.shared_device_key(); });
    ASSERT_TRUE(keyring->wait_for_prompt());
    if (!dismissed) {
      EXPECT_EQ(opened.wait_for(0s), std::future_status::timeout) << "gave up before the limit";
      clock.advance(19s);
      EXPECT_EQ(opened.wait_for(0s), std::future_status::timeout) << "gave up before the limit";
      clock.advance(1s);
    }
    auto key = opened.get();
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ((*key)->protection(), KeyProtection::file);
    EXPECT_EQ(mode_of(key_file), 0600u);
    const std::string why = dismissed ? "keyring prompt dismissed (0x80090030)"
                                      : "the keyring did not answer within 20 s (0x80090030)";
    EXPECT_TRUE(capture.contains("[device_key] the keyring did not take the device key (" + why +
                                 "): it is kept in a file"));
    EXPECT_EQ(keyring->prompts(), dismissed ? 2 : 1) << "a keyring that did not answer is not waited on twice";
  }
}

class SoftwareTpmKey : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    tpm = testkit::SoftwareTpm::start(dir.path() / "run", dir.path() / "state", &why);
    if (!tpm) GTEST_SKIP() << "no software TPM: " << why;
  }

  testkit::TempDir dir;
  fs::path folder = dir.path() / "keys";
  std::unique_ptr<testkit::SoftwareTpm> tpm;
};

TEST_F(SoftwareTpmKey, KeyIsMadeInTheTpmAndReopenedAfterARestart) {
  std::string first_thumbprint;
  {
    ClientRun first(folder, tpm->tcti());
    auto key = first.cache.shared_device_key();
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ((*key)->protection(), KeyProtection::hardware);
    EXPECT_EQ(first.cache.key_fallback_note(), std::nullopt);
    auto signature = (*key)->sign(std::string_view("tpm payload"));
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_TRUE(testkit::es256_verify((*key)->public_key(), "tpm payload", *signature));
    first_thumbprint = thumbprint(**key);

    // A second, independent connection opens the same key from disk.
    ClientRun second(folder, tpm->tcti());
    auto same = second.cache.shared_device_key();
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(thumbprint(**same), first_thumbprint);
  }
  const fs::path blob = folder / ls::TpmKeyProvider::file_name(kDeviceKeyName);
  EXPECT_EQ(mode_of(blob), 0600u);
  EXPECT_FALSE(fs::exists(folder / ls::FileKeyProvider::file_name(kDeviceKeyName)));

  // The TPM restarts over its state (a reboot): the key is still there.
  tpm.reset();
  std::string why;
  tpm = testkit::SoftwareTpm::start(dir.path() / "run", dir.path() / "state", &why);
  ASSERT_TRUE(tpm) << why;
  ClientRun after_restart(folder, tpm->tcti());
  auto key = after_restart.cache.shared_device_key();
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(thumbprint(**key), first_thumbprint);
  EXPECT_EQ((*key)->protection(), KeyProtection::hardware);
  auto signature = (*key)->sign(std::string_view("again"));
  ASSERT_TRUE(signature) << signature.error();
  EXPECT_TRUE(testkit::es256_verify((*key)->public_key(), "again", *signature));

  after_restart.cache.delete_device_key();
  EXPECT_FALSE(fs::exists(blob));
  EXPECT_EQ(after_restart.events.back(), "device_key=deleted (device removed)");
}

TEST_F(SoftwareTpmKey, TwoProcessesInTurnOpenTheSameKey) {
  expect_one_key_across_processes(folder, tpm->tcti(), "hardware");
}

// The wrapped key on disk is of no use to another TPM.
TEST_F(SoftwareTpmKey, AnotherTpmCannotOpenTheWrappedKey) {
  {
    ClientRun first(folder, tpm->tcti());
    ASSERT_TRUE(first.cache.shared_device_key());
  }
  std::string why;
  auto other = testkit::SoftwareTpm::start(dir.path() / "run2", dir.path() / "state2", &why);
  ASSERT_TRUE(other) << why;
  ClientRun foreign(folder, other->tcti());
  auto key = foreign.cache.shared_device_key();
  ASSERT_FALSE(key);
  EXPECT_TRUE(key.error().starts_with("open key: ")) << key.error();
  EXPECT_TRUE(key.error().ends_with(")")) << key.error();
}

TEST(SysfsTpmQuery, ReadsTheVersionOfTheFirstTpm) {
  testkit::TempDir dir;
  using Status = ks::TpmDeviceReport::Status;
  EXPECT_EQ(ls::SysfsTpmQuery(dir.path() / "absent").query().status, Status::not_found);
  fs::create_directories(dir.path() / "tpmrm0");
  EXPECT_EQ(ls::SysfsTpmQuery(dir.path()).query().status, Status::not_found);
  fs::create_directories(dir.path() / "tpm0");
  EXPECT_EQ(ls::SysfsTpmQuery(dir.path()).query().status, Status::failed);
  dir.write("tpm0/tpm_version_major", "2\n");
  const auto report = ls::SysfsTpmQuery(dir.path()).query();
  EXPECT_EQ(report.status, Status::present);
  EXPECT_EQ(report.version, 2u);
}

}  // namespace
}  // namespace pallacor::device_key
