/*
 * Builds OpenSSL certificate stores from the system trust anchors plus optional extra PEM text,
 * and caches them by that text. A lookup returns a young enough entry or parses a new store, and
 * the caller gets its own reference either way. One mutex guards the list, and it stays held
 * during a parse, so simultaneous callers wait for one load instead of repeating it.
 */
#include "http/trust_store.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>

namespace pallacor::http {
namespace {

std::string openssl_error_text() {
  // Takes the oldest queued error; clearing the rest keeps them out of a later message.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char buf[256] = {0};
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

X509StorePtr up_ref(X509_STORE* store) {
  X509_STORE_up_ref(store);
  return X509StorePtr(store);
}

}  // namespace

TrustSource system_trust_source() {
  TrustSource source;
  CURL* c = curl_easy_init();
  if (c == nullptr) return source;
  char* file = nullptr;
  char* dir = nullptr;
  // The strings belong to libcurl, so they are copied before the handle is cleaned up.
  if (curl_easy_getinfo(c, CURLINFO_CAINFO, &file) == CURLE_OK && file != nullptr) source.ca_file = file;
  if (curl_easy_getinfo(c, CURLINFO_CAPATH, &dir) == CURLE_OK && dir != nullptr) source.ca_dir = dir;
  curl_easy_cleanup(c);
  return source;
}

Expected<X509StorePtr> TrustStoreCache::load(const std::string& extra_pem) const {
  X509StorePtr store(X509_STORE_new());
  if (!store) return unexpected("cannot make a certificate store");
  if (source_.ca_file.empty() && source_.ca_dir.empty()) {
    if (X509_STORE_set_default_paths(store.get()) != 1)
      return unexpected("system CA store: " + openssl_error_text());
  } else {
    // OpenSSL expects null, not an empty string, for an absent location.
    const char* file = source_.ca_file.empty() ? nullptr : source_.ca_file.c_str();
    const char* dir = source_.ca_dir.empty() ? nullptr : source_.ca_dir.c_str();
    if (X509_STORE_load_locations(store.get(), file, dir) != 1)
      return unexpected("system CA store " + source_.ca_file + ": " + openssl_error_text());
  }
  // What libcurl sets on the store it builds itself: an anchor may be an
  // intermediate, and anchors are preferred over certificates the peer sent.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  if (!extra_pem.empty()) {
    BIO* bio = BIO_new_mem_buf(extra_pem.data(), static_cast<int>(extra_pem.size()));
    if (bio == nullptr) return unexpected("cannot read the extra CA");
    int added = 0;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      if (X509_STORE_add_cert(store.get(), cert) == 1) ++added;
      // The store holds its own reference to an added certificate, so this one is released either
      // way.
      X509_free(cert);
    }
    BIO_free(bio);
    ERR_clear_error();  // the end of the PEM text reads as an error
    if (added == 0) return unexpected("the extra CA holds no certificate");
  }
  return store;
}

Expected<X509StorePtr> TrustStoreCache::store(const std::string& extra_pem) {
  const auto now = clock_.steady_now();
  std::lock_guard lock(mu_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->extra_pem != extra_pem) continue;
    if (now - it->loaded_at < kTrustStoreMaxAge) {
      entries_.splice(entries_.begin(), entries_, it);
      return up_ref(it->store.get());
    }
    // Erased before the reload: if loading fails, no expired store remains and the next call tries
    // again.
    entries_.erase(it);
    break;
  }
  auto loaded = load(extra_pem);
  if (!loaded) return unexpected(std::move(loaded).error());
  X509_STORE* raw = loaded->get();
  entries_.push_front(Entry{extra_pem, std::move(*loaded), now});
  // A ninth entry pushes out the least recently used; the new one is at the front, so `raw` stays
  // valid.
  if (entries_.size() > kMaxEntries) entries_.pop_back();
  return up_ref(raw);
}

TrustStoreCache& process_trust_store() {
  static TrustStoreCache cache(system_trust_source(), util::system_clock());
  return cache;
}

}  // namespace pallacor::http
