// Opening a URL in the user's default browser (or a file with its default
// handler). The address goes to the system as one argument, never through a
// shell, so nothing in it can become a command.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "util/expected.h"

namespace pallacor::platform::opener {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Hands the URL to the system's default handler; fails when it cannot be
  // started or refuses it.
  virtual Expected<void> open_url(std::string_view url) = 0;
  // Hands a local file to the system's default handler for its type.
  virtual Expected<void> open_path(const std::filesystem::path& path) = 0;
};

// The system's opener.
std::shared_ptr<UrlOpener> system_url_opener();

}  // namespace pallacor::platform::opener
