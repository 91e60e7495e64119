// The workplace file cache on a real file system: reading only what is
// valid, writing through a temporary file, refusing links, the stale
// clean-up, and ensure_cached with a scripted download.
#include "rdp/workplace_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <utility>

#include "lib/log_capture.h"
#include "rdp/ensure_cached.h"
#include "rdp/rdp_state.h"
#include "runtime/runtime.h"
#include "testkit/recording_app.h"
#include "testkit/temp_dir.h"
#include "util/digest.h"
#include "util/hex.h"

namespace pallacor::rdp {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;

// The content of a valid download; its hash is what the listing gives in most tests below.
const std::string kFile = "full address:s:desk1.corp.example\r\n";

// Gives the hash as 64 lower-case hex digits, the form in which a listing entry keeps it.
std::string sha_of(std::string_view bytes) { return util::hex_lower(util::sha256(bytes)); }

// Writes a file below `dir`, creating the folders on the way.
void put(const testkit::TempDir& dir, const std::string& name, const std::string& content) {
  std::filesystem::create_directories((dir.path() / name).parent_path());
  dir.write(name, content);
}

// A missing folder gives an empty list instead of an exception, so an empty result does not prove
// that the folder exists. The names are sorted because the iteration order is unspecified.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CachePath, NamesAreCheckedBeforeAPathIsBuilt) {
  const fs::path cache = "/c/rdp";
  EXPECT_EQ(cache_path(cache, "acme", "Office.rdp").value(), fs::path("/c/rdp/acme/Office.rdp"));
  // Joining an absolute name such as "/etc/x.rdp" to a path would replace the cache folder
  // altogether, so the names have to be refused before they are joined.
  for (auto [tenant, file] : std::vector<std::pair<std::string, std::string>>{
           {"..", "x.rdp"}, {"acme", "../x.rdp"}, {"acme/x", "y.rdp"}, {"", "x.rdp"}, {"acme", "/etc/x.rdp"}}) {
    const auto p = cache_path(cache, tenant, file);
    ASSERT_FALSE(p) << tenant << " " << file;
    EXPECT_EQ(p.error(), "rdp.invalid_name");
  }
}

TEST(ReadCachedIfValid, OnlyARegularFileWithTheListedHash) {
  testkit::TempDir dir;
  const auto good = dir.write("good.rdp", kFile);
  // The limit is inclusive: 65,536 bytes are read back, one more is not.
  const std::string at_limit(65'536, 'x');
  const std::string over_limit(65'537, 'x');
  dir.write("limit.rdp", at_limit);
  dir.write("over.rdp", over_limit);
  fs::create_symlink(good, dir.path() / "link.rdp");
  fs::create_directory(dir.path() / "folder.rdp");

  EXPECT_EQ(read_cached_if_valid(good, sha_of(kFile)), kFile);
  std::string upper = sha_of(kFile);
  // The cast matters because toupper is undefined for negative char values.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(read_cached_if_valid(good, upper), kFile) << "hash compared ignoring case";
  EXPECT_EQ(read_cached_if_valid(good, sha_of("other")), std::nullopt);
  EXPECT_EQ(read_cached_if_valid(dir.path() / "limit.rdp", sha_of(at_limit)), at_limit);
  // The hash given is the file's true one, so only the size can be the reason for the refusal. The
  // link below works the same way: its target would match.
  EXPECT_EQ(read_cached_if_valid(dir.path() / "over.rdp", sha_of(over_limit)), std::nullopt);
  EXPECT_EQ(read_cached_if_valid(dir.path() / "link.rdp", sha_of(kFile)), std::nullopt) << "a link is never followed";
  EXPECT_EQ(read_cached_if_valid(dir.path() / "folder.rdp", sha_of("")), std::nullopt);
  EXPECT_EQ(read_cached_if_valid(dir.path() / "missing.rdp", sha_of("")), std::nullopt);
}

// A header, if there is one, must match first, and the listed hash must match in any case. Both
// failures give the same error code, so only the warning tells which check refused the bytes.
TEST(VerifyDownload, HeaderFirstThenListing) {
  const std::string sha = sha_of(kFile);
  std::string upper = sha;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* what;
    std::optional<std::string> header;
    std::string listed;
    std::string warning;  // empty: accepted
  };
  const Case cases[] = {
      {"both match", sha, sha, ""},
      {"header in upper case with blanks", "  " + upper + " ", sha, ""},
      {"no header, listing matches", std::nullopt, upper, ""},
      {"header differs although the listing matches", sha_of("x"), sha,
       "[rdp] download does not match its X-Content-SHA256 -- discarded"},
      {"no header, listing differs", std::nullopt, sha_of("x"),
       "[rdp] download does not match the list's SHA-256 -- discarded"},
      {"header matches, listing differs", sha, sha_of("x"),
       "[rdp] download does not match the list's SHA-256 -- discarded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new capture for each case keeps the warnings of earlier cases out of the comparison.
    log::LogCapture capture;
    const auto r = verify_download(kFile, c.header, c.listed);
    EXPECT_EQ(r ? "" : r.error(), c.warning.empty() ? "" : "rdp.hash_mismatch");
    const auto warnings = capture.messages(spdlog::level::warn);
    // Comparing the whole list also shows that a refusal logs one warning and an accepted download
    // none.
    EXPECT_EQ(warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
  }
}

TEST(WriteCacheFile, WritesThroughATemporaryFileAndReplaces) {
  testkit::TempDir dir;
  const fs::path cache = dir.path() / "app" / "rdp";
  const fs::path target = cache / "acme" / "Office.rdp";
  // Neither the cache folder nor the tenant folder exists yet, so this first write has to create
  // both.
  ASSERT_TRUE(write_cache_file(cache, target, "old"));
  // A temporary file left by an earlier failure does not disturb the write.
  dir.write("app/rdp/acme/.0123456789ab.tmp", "leftover");
  ASSERT_TRUE(write_cache_file(cache, target, kFile));
  EXPECT_EQ(dir.read("app/rdp/acme/Office.rdp"), kFile);
  // The leftover is still there and no second temporary file is: the write cleans up after itself
  // but leaves strange files to remove_stale_cache_entries.
  EXPECT_EQ(names_in(cache / "acme"), (std::vector<std::string>{".0123456789ab.tmp", "Office.rdp"}));
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::others_read, fs::perms::none);
  for (const auto& folder : {cache, cache / "acme"})
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder << " is private like the data folder";

  // One level too few and one too many: a target must be exactly tenant folder and file below the
  // cache.
  EXPECT_EQ(write_cache_file(cache, cache / "Office.rdp", kFile).error(), "rdp.invalid_name");
  EXPECT_EQ(write_cache_file(cache, cache / "a" / "b" / "c.rdp", kFile).error(), "rdp.invalid_name");
}

TEST(WriteCacheFile, AFailedRenameLeavesNoTemporaryFile) {
  testkit::TempDir dir;
  const fs::path cache = dir.path() / "rdp";
  // A file cannot be renamed onto a folder, so the write fails in its last step, when the
  // temporary file already exists.
  fs::create_directories(cache / "acme" / "Office.rdp" / "inside");  // a folder where the file goes
  const auto r = write_cache_file(cache, cache / "acme" / "Office.rdp", kFile);
  ASSERT_FALSE(r);
  // Only the code in front is compared, because the text behind it comes from the failure itself.
  EXPECT_TRUE(r.error().starts_with("rdp.cache_failed: ")) << r.error();
  EXPECT_EQ(names_in(cache / "acme"), std::vector<std::string>{"Office.rdp"});
}

TEST(WriteCacheFile, LinkedFoldersAreRefusedAndNothingIsWrittenOutside) {
  testkit::TempDir dir;
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  struct Case {
    const char* what;
    std::function<fs::path(const fs::path& base)> make;  // gives the cache folder
  };
  // The second case stays inside the cache, so checking that the resolved path lies below the
  // cache folder is not enough: the tenant folder must resolve to itself. Otherwise one tenant's
  // file would land in another's folder.
  const Case cases[] = {
      {"tenant folder linked outside",
       [&](const fs::path& base) {
         fs::create_directories(base / "rdp");
         fs::create_directory_symlink(outside, base / "rdp" / "acme");
         return base / "rdp";
       }},
      {"tenant folder linked to another tenant inside the cache",
       [&](const fs::path& base) {
         fs::create_directories(base / "rdp" / "other");
         fs::create_directory_symlink(base / "rdp" / "other", base / "rdp" / "acme");
         return base / "rdp";
       }},
      {"cache folder linked outside",
       [&](const fs::path& base) {
         fs::create_directories(base);
         fs::create_directory_symlink(outside, base / "rdp");
         return base / "rdp";
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case builds its links below its own numbered folder, so they do not meet those of
    // another case.
    const fs::path cache = c.make(dir.path() / std::to_string(n++));
    log::LogCapture capture;
    const auto r = write_cache_file(cache, cache / "acme" / "Office.rdp", kFile);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "rdp.invalid_name");
    EXPECT_EQ(capture.messages(spdlog::level::warn),
              std::vector<std::string>{"[rdp] cache dir resolves outside the cache -- refused"});
    EXPECT_TRUE(names_in(outside).empty());
  }
  // "1" is the base folder of the second case, the link to another tenant.
  EXPECT_TRUE(names_in(dir.path() / "1" / "rdp" / "other").empty());
}

TEST(RemoveStaleCacheEntries, KeepsListedFilesOnlyAndNeverFollowsLinks) {
  testkit::TempDir dir;
  const fs::path cache = dir.path() / "rdp";
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside / "keep");
  dir.write("outside/Office.rdp", "outside");
  put(dir, "rdp/t/OFFICE.RDP", "kept: its name matches ignoring case");
  put(dir, "rdp/t/old.rdp", "stale");
  put(dir, "rdp/t/.a1b2c3d4e5f6.tmp", "leftover");
  fs::create_directories(cache / "t" / "sub");
  put(dir, "rdp/u/Office.rdp", "another tenant");
  put(dir, "rdp/loose.rdp", "loose");
  fs::create_directory_symlink(outside, cache / "linked");  // a link at the top
  fs::create_symlink(outside / "Office.rdp", cache / "t" / "Office.rdp.lnk");
  // The listing names v/Office.rdp and the link's target holds such a file, so following the link
  // would make the entry look valid. The link itself has to go.
  fs::create_directory_symlink(outside, cache / "v");  // a listed tenant that is a link

  ValidatedListing listing;
  WireFile f;
  f.tenant = "t";
  f.file = "Office.rdp";
  listing.files = {f};
  f.tenant = "v";
  listing.files.push_back(f);
  listing.tenants = {"t", "v"};

  // The eight are old.rdp, the temporary file, "sub" and the link in "t", then "u", "loose.rdp",
  // "linked" and "v". The folder "u" counts once, together with the file in it.
  EXPECT_EQ(remove_stale_cache_entries(cache, listing), 8u);
  EXPECT_EQ(names_in(cache), std::vector<std::string>{"t"});
  EXPECT_EQ(names_in(cache / "t"), std::vector<std::string>{"OFFICE.RDP"});
  EXPECT_EQ(names_in(outside), (std::vector<std::string>{"Office.rdp", "keep"})) << "link targets untouched";
  // A cache that was never created is no error; there is just nothing to remove.
  EXPECT_EQ(remove_stale_cache_entries(dir.path() / "missing", listing), 0u);
}

// ---- ensure_cached ---------------------------------------------------------

class EnsureCachedTest : public ::testing::Test {
 protected:
  // The reset must come before the entry is put into the list, because it empties the list. The
  // lock is taken only after the reset, which needs the same mutex for its own work.
  EnsureCachedTest() : rt_(runtime::RuntimeOptions{.blocking_threads = 4}) {
    rt_.start();
    app_->set_app_local_data_dir(dir_.path() / "app");
    app_->states().manage("rdpState", shared_);
    reset_rdp_state(*app_);
    std::lock_guard lock(shared_->mutex);
    entry_.tenant = "acme";
    entry_.file = "Office.rdp";
    entry_.size = kFile.size();
    entry_.sha256 = sha_of(kFile);
    shared_->state.files = {entry_};
  }

  // A download that answers `bytes` after `before` ran, counting calls.
  FetchFile fetch(std::string bytes, std::function<void()> before = {}) {
    // The returned lambda is a coroutine, and its captures live in the lambda object and not in
    // the coroutine's frame. The object must therefore outlive the download. Tenant and file are
    // taken by value and so are kept in the frame.
    return [this, bytes, before](std::string tenant, std::string file) -> asio::awaitable<Expected<FetchedFile>> {
      ++fetches_;
      EXPECT_EQ(tenant, "acme");
      EXPECT_EQ(file, "Office.rdp");
      // Gives other tasks their turn, as a network wait would.
      auto ex = co_await asio::this_coro::executor;
      for (int i = 0; i < 4; ++i) co_await asio::post(ex, asio::use_awaitable);
      // Runs after the request has begun and before the bytes are handed back, which is where a
      // test places a sign-out.
      if (before) before();
      // No header hash is given, so the bytes are checked against the listed hash alone.
      co_return FetchedFile{bytes, std::nullopt};
    };
  }

  // Blocks the test until the request is done. The tenant is fixed, so a test varies just the file
  // name and the download.
  Expected<CachedWorkplace> ensure(std::string file, FetchFile f) {
    return rt_.block_on(ensure_cached(app_, shared_, "acme", std::move(file), std::move(f)));
  }

  fs::path cached_path() const { return dir_.path() / "app" / "rdp" / "acme" / "Office.rdp"; }

  testkit::TempDir dir_;
  runtime::Runtime rt_;
  std::shared_ptr<testkit::RecordingApp> app_ = std::make_shared<testkit::RecordingApp>();
  std::shared_ptr<RdpShared> shared_ = RdpShared::create();
  WireFile entry_;
  std::atomic<int> fetches_{0};
};

TEST_F(EnsureCachedTest, DownloadsOnceThenServesTheValidCopy) {
  log::LogCapture capture;
  auto first = ensure("Office.rdp", fetch(kFile));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->bytes, kFile);
  EXPECT_EQ(first->path, cached_path());
  EXPECT_EQ(first->entry, entry_);
  EXPECT_EQ(capture.messages(spdlog::level::info),
            std::vector<std::string>{"[rdp] file of tenant acme downloaded and cached"});

  // These bytes do not match the listed hash, so a needless download would fail the request as
  // well as raise the count.
  auto second = ensure("Office.rdp", fetch("never asked"));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->bytes, kFile);
  EXPECT_EQ(fetches_, 1);

  // Edited on disk: downloaded again and replaced.
  { std::ofstream(cached_path(), std::ios::trunc) << "edited"; }
  // The changed content no longer has the listed hash, so the copy on disk counts as missing.
  ASSERT_TRUE(ensure("Office.rdp", fetch(kFile)));
  EXPECT_EQ(fetches_, 2);
  EXPECT_EQ(dir_.read("app/rdp/acme/Office.rdp"), kFile);
}

TEST_F(EnsureCachedTest, RefusalsWriteNothing) {
  // The clean-up and the duplicate check ignore case, but a request must name the file exactly as
  // the listing does.
  auto unknown = ensure("office.rdp", fetch(kFile));
  EXPECT_EQ(unknown.error(), "rdp.unknown_file") << "names compare with case";
  auto mismatch = ensure("Office.rdp", fetch(kFile + "tampered"));
  EXPECT_EQ(mismatch.error(), "rdp.hash_mismatch");
  // Not even the tenant folder exists, so the hash is checked before anything is created on disk.
  EXPECT_FALSE(fs::exists(cached_path().parent_path()));

  auto failing = [this](std::string, std::string) -> asio::awaitable<Expected<FetchedFile>> {
    ++fetches_;
    co_return unexpected("rdp.too_large");
  };
  // The error of the download reaches the caller unchanged.
  EXPECT_EQ(ensure("Office.rdp", failing).error(), "rdp.too_large");

  app_->set_app_local_data_dir(unexpected("no home"));
  EXPECT_EQ(ensure("Office.rdp", fetch(kFile)).error(), "rdp.cache_failed: no home");
}

TEST_F(EnsureCachedTest, SignOutDuringTheDownloadWritesNothing) {
  // The bytes match the listed hash, so the reset during the download is the only reason to refuse
  // them.
  auto r = ensure("Office.rdp", fetch(kFile, [this] { reset_rdp_state(*app_); }));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "auth.not_authenticated");
  // The folder must be absent too: a write after the reset would bring back data of a sign-in that
  // has ended.
  EXPECT_FALSE(fs::exists(dir_.path() / "app" / "rdp"));
  std::lock_guard lock(shared_->mutex);
  EXPECT_TRUE(shared_->state.files.empty());
}

// Two requests of one file, and then two with a sign-out during the first
// download: the cache lock lets one download at a time, the second request
// finds the first one's copy, and a reset leaves no file of the old sign-in.
TEST_F(EnsureCachedTest, ConcurrentRequestsAndAResetLeaveOneConsistentCache) {
  // Both requests start in one handler on the runtime thread, so each takes
  // its look at the sign-in before any step of the other one completes: the
  // reset in the first one's download then always comes after the second
  // one began, however the threads are scheduled.
  using Result = std::future<Expected<CachedWorkplace>>;
  // Starts both requests and gives back their futures without waiting for the results.
  auto start_both = [this](FetchFile first, FetchFile second) {
    std::promise<std::pair<Result, Result>> started;
    auto futures = started.get_future();
    // The handler refers to locals of this function, so the function has to wait for set_value
    // before it returns.
    asio::post(rt_.executor(), [&] {
      auto a = asio::co_spawn(rt_.executor(), ensure_cached(app_, shared_, "acme", "Office.rdp", std::move(first)),
                              asio::use_future);
      auto b = asio::co_spawn(rt_.executor(), ensure_cached(app_, shared_, "acme", "Office.rdp", std::move(second)),
                              asio::use_future);
      started.set_value({std::move(a), std::move(b)});
    });
    return futures.get();
  };
  {
    auto [a, b] = start_both(fetch(kFile), fetch(kFile));
    const auto ra = a.get();
    // Both results are fetched before the first assertion, so a failed check does not leave a
    // request running.
    const auto rb = b.get();
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(ra->bytes, kFile);
    EXPECT_EQ(rb->bytes, kFile);
    EXPECT_EQ(fetches_, 1) << "the second request waited and found the first one's copy";
  }

  // Deletes the copy from the first part, without which the next requests would be served from
  // disk and the sign-out would never fall into a download. It also empties the list, so the entry
  // is put back below.
  reset_rdp_state(*app_);
  {
    std::lock_guard lock(shared_->mutex);
    shared_->state.files = {entry_};
  }
  fetches_ = 0;
  auto [a, b] = start_both(fetch(kFile, [this] { reset_rdp_state(*app_); }), fetch(kFile));
  EXPECT_EQ(a.get().error(), "auth.not_authenticated");
  const auto rb = b.get();
  ASSERT_FALSE(rb) << "began before the sign-out, so it must not write either";
  EXPECT_EQ(rb.error(), "auth.not_authenticated");
  // The first download's bytes are thrown away, so the second request finds no copy and downloads
  // too. Its own bytes are then refused because it still belongs to the sign-in before the reset.
  EXPECT_EQ(fetches_, 2);
  EXPECT_FALSE(fs::exists(dir_.path() / "app" / "rdp"));
}

}  // namespace
}  // namespace pallacor::rdp
