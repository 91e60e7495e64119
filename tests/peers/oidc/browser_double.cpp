/*
 * Sends requests through one libcurl handle that lives as long as the object, so cookies set by
 * one response go out with later requests and carry a sign-in from page to page. The public calls
 * funnel into request and differ in form and redirect handling. A returned page holds the final
 * URL, and submit posts to it, so the form page has to be opened first.
 */
#include "browser_double.h"

#include <curl/curl.h>

namespace pallacor::peers {

namespace {
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  // libcurl takes any other count as a write error and aborts the transfer.
  return size * n;
}
}  // namespace

BrowserDouble::BrowserDouble(std::string ca_pem) : ca_pem_(std::move(ca_pem)) {
  curl_ = curl_easy_init();
  curl_easy_setopt(static_cast<CURL*>(curl_), CURLOPT_COOKIEFILE, "");  // cookies in memory
}

BrowserDouble::~BrowserDouble() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

BrowserPage BrowserDouble::request(const std::string& url, const std::string* form, bool follow) {
  CURL* c = static_cast<CURL*>(curl_);
  BrowserPage page;
  curl_blob ca{const_cast<char*>(ca_pem_.data()), ca_pem_.size(), CURL_BLOB_COPY};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &ca);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 20000L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &page.body);
  // Options stay on the handle between calls, so the method is set each time; otherwise a get
  // after a submit would post again. POSTFIELDS keeps only the pointer, so the form must outlive
  // the transfer.
  if (form) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, form->c_str());
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) page.error = curl_easy_strerror(rc);
  // Stays 0 when no response arrived.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &page.status);
  char* effective = nullptr;
  curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
  if (effective) page.url = effective;
  return page;
}

BrowserPage BrowserDouble::open(const std::string& url) { return request(url, nullptr, true); }
BrowserPage BrowserDouble::get(const std::string& url) { return request(url, nullptr, false); }

BrowserPage BrowserDouble::submit(const BrowserPage& page, const std::string& form) {
  return request(page.url, &form, true);
}

BrowserPage BrowserDouble::sign_in(const std::string& url, const std::string& user) {
  BrowserPage form = open(url);
  if (!form.error.empty() || form.status != 200) return form;
  return submit(form, "login=" + user);
}

}  // namespace pallacor::peers
