// Linux: xdg-open, started with posix_spawnp and an argument vector (no
// shell). It hands the URL to the desktop's default browser and returns.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/opener/url_opener.h"

extern char** environ;

namespace pallacor::platform::opener {

namespace {

class XdgOpener final : public UrlOpener {
 public:
  Expected<void> open_url(std::string_view url) override {
    // A URL that starts with "-" would be read as an option.
    if (url.empty() || url.front() == '-') return unexpected("not a URL");
    std::string program = "xdg-open";
    std::string target(url);
    char* argv[] = {program.data(), target.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0) return unexpected("cannot start xdg-open: " + std::string(std::strerror(rc)));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return unexpected("xdg-open lost: " + std::string(std::strerror(errno)));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return unexpected("xdg-open failed with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
    }
    return {};
  }
};

}  // namespace

std::shared_ptr<UrlOpener> system_url_opener() {
  static const auto opener = std::make_shared<XdgOpener>();
  return opener;
}

}  // namespace pallacor::platform::opener
