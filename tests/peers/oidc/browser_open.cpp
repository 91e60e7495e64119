// The browser double as a program: what a test registers as the desktop's
// browser, so the client's own opener hands it the sign-in page. It walks
// the provider's pages with the given user and lands on the client's
// loopback listener, like a person signing in. Exits 0 when the listener
// answered 200; one line on standard error says how it went.
//
//   browser_double_open --ca FILE --user NAME [--password-file FILE] URL
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "browser_double.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::string ca_path, user, password_file, url;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--ca" && i + 1 < argc)
      ca_path = argv[++i];
    else if (a == "--user" && i + 1 < argc)
      user = argv[++i];
    else if (a == "--password-file" && i + 1 < argc)
      password_file = argv[++i];
    else
      url = a;
  }
  if (ca_path.empty() || user.empty() || url.empty()) {
    std::fprintf(stderr, "usage: browser_double_open --ca FILE --user NAME [--password-file FILE] URL\n");
    return 2;
  }
  std::string password = password_file.empty() ? std::string() : read_file(password_file);
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();

  pallacor::peers::BrowserDouble browser(read_file(ca_path));
  const auto form = browser.open(url);
  if (!form.error.empty() || form.status != 200) {
    std::fprintf(stderr, "browser double: the sign-in page answered %ld %s\n", form.status, form.error.c_str());
    return 1;
  }
  std::string fields = "login=" + user;
  if (!password.empty()) fields += "&password=" + password;  // the demo's: letters and digits only
  const auto landed = browser.submit(form, fields);
  std::fprintf(stderr, "browser double: signed in as %s, the listener answered %ld %s\n", user.c_str(),
               landed.status, landed.error.c_str());
  return landed.error.empty() && landed.status == 200 ? 0 : 1;
}
