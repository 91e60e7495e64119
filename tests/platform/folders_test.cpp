// Where the per-user folders come from when the environment does not say:
// the password database, and never a folder shared with other users.
#include "platform/folders/folders.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace pallacor::platform::folders {
namespace {

// Sets or unsets environment variables for one test and puts them back.
class EnvScope {
 public:
  void set(const char* name, const char* value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~EnvScope() {
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(HomeFolder, ChoiceTable) {
  struct Case {
    const char* env;
    const char* passwd;
    const char* want;  // nullptr: no home at all
  } cases[] = {
      {"/home/a", "/home/b", "/home/a"},  {"", "/home/b", "/home/b"},
      {"relative", "/home/b", "/home/b"}, {"", "", nullptr},
      {"", "relative", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = choose_home(c.env, c.passwd);
    if (c.want) {
      ASSERT_TRUE(got) << c.env << " | " << c.passwd;
      EXPECT_EQ(*got, std::filesystem::path(c.want));
    } else {
      ASSERT_FALSE(got) << c.env << " | " << c.passwd;
      EXPECT_NE(got.error().find("no home folder"), std::string::npos);
    }
  }
}

TEST(HomeFolder, WithoutHomeTheFoldersComeFromThePasswordDatabase) {
  const passwd* entry = ::getpwuid(::getuid());
  if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] != '/')
    GTEST_SKIP() << "this user has no home in the password database";
  const std::filesystem::path home = entry->pw_dir;
  EnvScope env;
  env.set("HOME", nullptr);
  env.set("XDG_DATA_HOME", nullptr);
  env.set("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(home_dir().value(), home);
  EXPECT_EQ(app_local_data_dir("com.example.app").value(), home / ".local/share/com.example.app");
  EXPECT_EQ(app_config_dir("com.example.app").value(), home / ".config/com.example.app");
}

}  // namespace
}  // namespace pallacor::platform::folders
