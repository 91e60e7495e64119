/*
 * Runs one HTTP exchange per call through libcurl. send moves the blocking work to a pool and
 * resumes the awaiting task on its own executor; send_blocking works on the calling thread. It
 * turns the request into curl options, and callbacks fill a Transfer: headers are collected until
 * the final head ends, the on_head hook chooses what happens to the body, and body bytes are
 * counted against a limit. Failures before the final head become an Error, later ones a Response
 * with a body state, except cancellation, which stays an Error.
 */
#include "http/http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>

namespace pallacor::http {
namespace asio = boost::asio;

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // libcurl hands over header lines with their line ending, so CR and LF go too; otherwise the
  // blank line that ends a head would not count as empty.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

void ensure_curl_initialised() {
  // The result is kept, so after a failed start each later client throws as well instead of
  // running on an uninitialised library.
  static std::once_flag once;
  static CURLcode rc = CURLE_OK;
  std::call_once(once, [] { rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (rc != CURLE_OK) throw std::runtime_error(std::string("curl_global_init: ") + curl_easy_strerror(rc));
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0) {
    throw std::runtime_error("libcurl has no TLS backend");
  }
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

bool slist_append(SlistPtr& list, const std::string& item) {
  curl_slist* grown = curl_slist_append(list.get(), item.c_str());
  if (grown == nullptr) return false;
  // Release before reset: for a non-empty list curl returns the same head, and reset would free
  // the list just grown. On the failure path above, list still owns the old one.
  list.release();
  list.reset(grown);
  return true;
}

// State of one transfer, shared by the libcurl callbacks.
struct Transfer {
  const Request* request = nullptr;
  const std::atomic<bool>* abort = nullptr;
  bool follow_redirects = false;
  ResponseHead head;
  // Set once the final head is in; send_blocking uses it to choose between an Error and a
  // Response.
  bool head_done = false;
  BodyPlan plan;
  // Set when a callback stopped the transfer on purpose; the curl error that
  // follows is then not a transport failure.
  std::optional<BodyState> stopped;
  std::string body;
};

// The redirects libcurl follows: these statuses with a Location.
bool is_followed_redirect(const ResponseHead& head) {
  // A 304, or a redirect status without Location, is an answer in its own right, so its head is
  // passed on.
  const int s = head.status;
  const bool redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
  return redirect && first_header(head.headers, "Location").has_value();
}

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (t->head_done) return n;  // trailers of a chunked body
  if (line.rfind("HTTP/", 0) == 0) {
    // A status line begins a new head (after a 1xx interim answer too).
    t->head = ResponseHead{};
    // For "HTTP/1.1 200 OK" the digits after the first space give 2, 20, 200. The break above 999
    // keeps a long run of digits from overflowing; no digits leave 0.
    const auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      int status = 0;
      for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        status = status * 10 + (line[i] - '0');
        if (status > 999) break;
      }
      t->head.status = status;
    }
    return n;
  }
  if (trim_ows(line).empty()) {
    if (t->head.status >= 100 && t->head.status < 200) return n;         // interim answer
    if (t->follow_redirects && is_followed_redirect(t->head)) return n;  // libcurl goes on to the target
    t->head_done = true;
    t->plan = t->request->on_head ? t->request->on_head(t->head) : BodyPlan::read_all();
    if (t->plan.action == BodyPlan::Action::skip) {
      t->stopped = BodyState::skipped;
      return 0;
    }
    if (!t->plan.max_bytes) t->plan.max_bytes = t->request->max_body_bytes;
    const auto declared = t->head.declared_length();
    // Refuses before reading: with a limit of 1000, a length of 1000 passes and 1001 stops here. A
    // body without a declared length is counted in on_body_data.
    if (declared && *declared > *t->plan.max_bytes) {
      t->stopped = BodyState::declared_too_large;
      return 0;
    }
    return n;
  }
  // Must come before the colon search, as a continuation may hold a colon. A value "a" followed by
  // the line " b" becomes "a b".
  if ((line.front() == ' ' || line.front() == '\t') && !t->head.headers.empty()) {
    // An obsolete folded continuation of the header before.
    auto& last = t->head.headers.back().value;
    last += ' ';
    last += trim_ows(line);
    return n;
  }
  // Splits at the first colon, so the value may hold more: "X: a:b" gives X and "a:b".
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  t->head.headers.push_back(
      Header{std::string(trim_ows(line.substr(0, colon))), std::string(trim_ows(line.substr(colon + 1)))});
  return n;
}

size_t on_body_data(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Returning short ends the transfer: an endless body costs no more than
  // the limit.
  if (t->plan.max_bytes && t->body.size() + n > *t->plan.max_bytes) {
    t->stopped = BodyState::too_large;
    std::string().swap(t->body);
    return 0;
  }
  t->body.append(data, n);
  if (t->request->on_body_chunk) t->request->on_body_chunk(n);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* t = static_cast<Transfer*>(user);
  // libcurl asks about once a second even when no data moves, so a stalled transfer can be stopped
  // too. With a null abort the transfer cannot be cancelled.
  return (t->abort != nullptr && t->abort->load()) ? 1 : 0;
}

// Puts the shared, already parsed trust store into the transfer's TLS
// context (libcurl was told to load no CA file of its own).
CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
  // set1 takes a reference of its own, so the context and the X509StorePtr in send_blocking each
  // release theirs.
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(user));
  return CURLE_OK;
}

std::string limit_text(std::size_t limit) {
  return "answer body larger than " + std::to_string(limit) + " bytes";
}

ErrorKind classify(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::timeout;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return ErrorKind::connect;
    case CURLE_ABORTED_BY_CALLBACK:
      return ErrorKind::cancelled;
    case CURLE_SEND_ERROR:
      return ErrorKind::send;
    default:
      return ErrorKind::other;
  }
}

// The code's short text, then the transfer's detail. A detail that already
// holds that text ("Failed to connect to ... after 0 ms: Couldn't connect
// to server") is said alone, so no message repeats itself.
std::string curl_message(CURLcode rc, const char* errbuf) {
  const std::string_view code_text = curl_easy_strerror(rc);
  const std::string_view detail = errbuf;
  if (detail.empty()) return std::string(code_text);
  if (detail.find(code_text) != std::string_view::npos) return std::string(detail);
  return std::string(code_text) + ": " + std::string(detail);
}

}  // namespace

std::vector<std::string> header_values(const std::vector<Header>& headers, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& h : headers) {
    if (iequals(h.name, name)) out.push_back(h.value);
  }
  return out;
}

std::optional<std::string> first_header(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> ResponseHead::declared_length() const {
  // A transfer coding frames the body itself; Content-Length is then void.
  if (first_header(headers, "Transfer-Encoding")) return std::nullopt;
  const auto value = first_header(headers, "Content-Length");
  // Numbers of up to 19 digits stay below 2^64 (about 1.8 * 10^19), so n cannot overflow. Signs,
  // inner spaces and lists such as "5, 5" count as no declared length.
  if (!value || value->empty() || value->size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

HttpClient::HttpClient(asio::any_io_executor blocking_pool, ClientOptions options)
    : blocking_pool_(std::move(blocking_pool)), options_(std::move(options)) {
  ensure_curl_initialised();
}

Result HttpClient::send_blocking(const Request& request, const std::atomic<bool>* abort) const {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return unexpected(Error{ErrorKind::other, "curl_easy_init failed"});
  CURL* c = easy.get();

  TrustStoreCache& cache = options_.trust != nullptr ? *options_.trust : process_trust_store();
  auto trust = cache.store(options_.extra_ca_pem);
  if (!trust) return unexpected(Error{ErrorKind::connect, "trust store: " + trust.error()});
  X509StorePtr store = std::move(*trust);

  Transfer t;
  t.request = &request;
  t.abort = abort;
  t.follow_redirects = options_.follow_redirects;
  char errbuf[CURL_ERROR_SIZE] = {0};

  SlistPtr headers;
  SlistPtr connect_to;
  bool ok = true;
  // After the first failure ok stays false and nothing more is appended, so one test below covers
  // both lists.
  for (const auto& h : request.headers) ok = ok && slist_append(headers, h.name + ": " + h.value);
  // No "Expect: 100-continue" round trip before larger bodies.
  ok = ok && slist_append(headers, "Expect:");
  // A name with nothing after the colon removes a header libcurl would add, here its default form
  // Content-Type, which would describe a body that is not there.
  if (!request.body && request.method != "GET" && request.method != "HEAD") {
    ok = ok && slist_append(headers, "Content-Type:");
  }
  for (const auto& m : options_.connect_to) ok = ok && slist_append(connect_to, m);
  if (!ok) return unexpected(Error{ErrorKind::other, "out of memory building the request"});

  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // The same list binds redirects, so an https request cannot be led to http unless plain http is
  // allowed.
  const char* protocols = options_.allow_plain_http ? "http,https" : "https";
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, options_.follow_redirects ? 1L : 0L);
  // Beyond the limit curl fails with no final head seen, so the caller gets an Error of kind
  // other.
  if (options_.follow_redirects) curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  if (!options_.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, options_.user_agent.c_str());
  // Transfers run on pool threads, where signal-based timeouts in libcurl would disturb the whole
  // process.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout.count()));
  if (options_.ipv4_only) curl_easy_setopt(c, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Otherwise a proxy's answer to CONNECT would reach on_header_line, and its 200 would be taken
  // for the server's head.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // Verification stays on; only where the anchors come from changes.
  curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
  // Null replaces libcurl's built-in default paths, leaving the store set by on_ssl_context as the
  // source of anchors.
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &on_ssl_context);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, store.get());
  if (connect_to) {
    curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get());
    // Bypasses a proxy, one set by environment variables included, so the mapping decides where
    // the connection goes.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  }

  if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    // POST, PUT and PATCH without a body send an explicit empty one; a bare DELETE sends none.
    if (request.body || request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
      const std::string& body = request.body ? *request.body : std::string();
      // The size must be set before the copy, or libcurl would measure up to the first zero byte
      // and cut binary bodies. The copy lets body end with this block.
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body.c_str());
    }
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header_line);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Progress is off by default; without this line on_progress would not run and abort would have
  // no effect.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

  const CURLcode rc = curl_easy_perform(c);

  if (!t.head_done) {
    if (rc == CURLE_OK) return unexpected(Error{ErrorKind::other, "the answer carried no head"});
    return unexpected(Error{classify(rc), curl_message(rc, errbuf)});
  }
  // Applies even when the head is already in: a cancelled caller gets no partial answer.
  if (rc == CURLE_ABORTED_BY_CALLBACK) {
    return unexpected(Error{ErrorKind::cancelled, curl_message(rc, errbuf)});
  }
  Response r;
  r.status = t.head.status;
  r.headers = std::move(t.head.headers);
  // Tested before rc, because a callback's stop also makes rc an error.
  if (t.stopped) {
    r.body_state = *t.stopped;
    if (*t.stopped != BodyState::skipped) r.body_error = limit_text(*t.plan.max_bytes);
  } else if (rc != CURLE_OK) {
    r.body_state = BodyState::failed;
    r.body_error = curl_message(rc, errbuf);
  } else {
    r.body_state = BodyState::complete;
    r.body = std::move(t.body);
  }
  return r;
}

namespace {

// Runs `fn` on `pool` and completes on the awaiting task's executor; a
// cancellation of the awaiting task raises the transfer's abort flag.
template <class Token>
auto async_run_transfer(asio::any_io_executor pool, std::shared_ptr<std::atomic<bool>> abort,
                        std::function<Result()> fn, Token&& token) {
  return asio::async_initiate<Token, void(Result)>(
      [pool = std::move(pool), abort = std::move(abort), fn = std::move(fn)](auto handler) mutable {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
          // The slot may fire on another thread than the transfer's, hence the shared atomic flag;
          // on_progress reads it at its next tick.
          slot.assign([abort](asio::cancellation_type) { abort->store(true); });
        }
        // Keeps the awaiting task's executor from running out of work while only the pool is busy.
        // Taken before handler is moved away.
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(pool, [handler = std::move(handler), work = std::move(work), fn = std::move(fn)]() mutable {
          Result r = fn();
          auto ex = work.get_executor();
          asio::post(ex, [handler = std::move(handler), r = std::move(r)]() mutable {
            // Clears the slot before completing, on the handler's own executor, so a late
            // cancellation finds nothing of this transfer.
            auto s = asio::get_associated_cancellation_slot(handler);
            if (s.is_connected()) s.clear();
            std::move(handler)(std::move(r));
          });
        });
      },
      token);
}

}  // namespace

asio::awaitable<Result> HttpClient::send(Request request) const {
  // An awaitable starts only when awaited, so the client must still exist then; once posted, the
  // transfer no longer uses it.
  auto abort = std::make_shared<std::atomic<bool>>(false);
  auto req = std::make_shared<Request>(std::move(request));
  // The transfer may outlive an abandoned awaiting task for up to one
  // progress tick, so it keeps its own copies of the request and options.
  auto self_options = std::make_shared<ClientOptions>(options_);
  auto pool = blocking_pool_;
  std::function<Result()> fn = [pool, req, abort, self_options]() {
    HttpClient detached(pool, *self_options);
    return detached.send_blocking(*req, abort.get());
  };
  co_return co_await async_run_transfer(blocking_pool_, abort, std::move(fn), asio::use_awaitable);
}

}  // namespace pallacor::http
