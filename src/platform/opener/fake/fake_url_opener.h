// An opener for tests: records every URL and path, hands URLs to an
// optional handler (a browser double), or fails as told.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/opener/url_opener.h"

namespace pallacor::platform::opener::fake {

class FakeUrlOpener final : public UrlOpener {
 public:
  Expected<void> open_url(std::string_view url) override {
    std::function<void(std::string)> handler;
    {
      std::lock_guard lock(mu_);
      opened_.emplace_back(url);
      if (error_) return unexpected(*error_);
      handler = handler_;
    }
    if (handler) handler(std::string(url));
    return {};
  }

  Expected<void> open_path(const std::filesystem::path& path) override {
    std::lock_guard lock(mu_);
    opened_paths_.push_back(path);
    if (error_) return unexpected(*error_);
    return {};
  }

  std::vector<std::filesystem::path> opened_paths() const {
    std::lock_guard lock(mu_);
    return opened_paths_;
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mu_);
    return opened_;
  }
  void fail_with(std::optional<std::string> error) {
    std::lock_guard lock(mu_);
    error_ = std::move(error);
  }
  // Called with each opened URL, outside the lock.
  void on_open(std::function<void(std::string)> handler) {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> opened_;
  std::vector<std::filesystem::path> opened_paths_;
  std::optional<std::string> error_;
  std::function<void(std::string)> handler_;
};

}  // namespace pallacor::platform::opener::fake
