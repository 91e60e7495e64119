// The trust anchors every HTTPS transfer verifies against. Parsing the
// system's CA bundle costs far more CPU than a TLS handshake, so it is done
// once and the parsed store is shared by every transfer of the process
// (OpenSSL's X509_STORE is reference-counted and safe to share between
// connections). A store older than kTrustStoreMaxAge is read again, so a
// change of the system's CA bundle is seen within that time and at the next
// start.
#pragma once

#include <openssl/x509.h>

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "util/clock.h"
#include "util/expected.h"

namespace pallacor::http {

inline constexpr std::chrono::hours kTrustStoreMaxAge{1};

// Where the system's trust anchors live: a bundle file and a folder of
// hashed certificates; either may be empty.
struct TrustSource {
  std::string ca_file;
  std::string ca_dir;
};

// The bundle and folder this libcurl was built to use (the platform's
// system store).
TrustSource system_trust_source();

struct X509StoreDeleter {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using X509StorePtr = std::unique_ptr<X509_STORE, X509StoreDeleter>;

class TrustStoreCache {
 public:
  TrustStoreCache(TrustSource source, const util::Clock& clock) : source_(std::move(source)), clock_(clock) {}

  // The system anchors plus the PEM certificates of `extra_pem` (empty for
  // none). The same store comes back while it is younger than
  // kTrustStoreMaxAge. The caller takes a reference of its own (the store
  // is up-referenced); errors: an unreadable bundle, an extra PEM without a
  // certificate.
  Expected<X509StorePtr> store(const std::string& extra_pem);

 private:
  struct Entry {
    std::string extra_pem;
    X509StorePtr store;
    std::chrono::steady_clock::time_point loaded_at;
  };
  // A client with a test CA of its own keeps an entry beside the system
  // one; the list is short and the oldest goes first.
  static constexpr std::size_t kMaxEntries = 8;

  Expected<X509StorePtr> load(const std::string& extra_pem) const;

  TrustSource source_;
  const util::Clock& clock_;
  std::mutex mu_;
  std::list<Entry> entries_;  // most recently used first
};

// The process's cache over the system trust source, on the machine's clock.
TrustStoreCache& process_trust_store();

}  // namespace pallacor::http
