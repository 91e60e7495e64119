// A browser for tests: follows the identity provider's redirects with its
// cookies, submits the sign-in form and lands on the loopback listener.
#pragma once

#include <string>

namespace pallacor::peers {

struct BrowserPage {
  long status = 0;
  std::string url;  // where the browser ended up
  std::string body;
  std::string error;  // libcurl's, when a request failed
};

class BrowserDouble {
 public:
  // Trusts `ca_pem` for the provider's HTTPS pages.
  explicit BrowserDouble(std::string ca_pem);
  ~BrowserDouble();
  BrowserDouble(const BrowserDouble&) = delete;
  BrowserDouble& operator=(const BrowserDouble&) = delete;

  // Opens the authorization URL and follows redirects to the sign-in form.
  BrowserPage open(const std::string& url);
  // Submits the form shown on `page` ("login=<user>" or "deny=1") and
  // follows the redirects (to the loopback listener in the end).
  BrowserPage submit(const BrowserPage& page, const std::string& form);
  // One request without following redirects.
  BrowserPage get(const std::string& url);

  // open + submit "login=<user>".
  BrowserPage sign_in(const std::string& url, const std::string& user);

 private:
  BrowserPage request(const std::string& url, const std::string* form, bool follow);
  std::string ca_pem_;
  void* curl_ = nullptr;
};

}  // namespace pallacor::peers
