/*
 * Plays the gateway over HTTPS on loopback. The request handler copies each request, checks its
 * DPoP proof when it carries an Authorization header, and asks answer(), which logs it and then
 * picks a queued answer, the chosen script's refusal or the healthy default_answer(), in that
 * order. Only the handler carries out an answer's delay, hold and way of sending. Server threads
 * and the test share the queues, the log, the settings and the device registry, all guarded by
 * mu_.
 */
#include "gateway_double.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "dpop_check.h"
#include "peers/tls_server.h"
#include "util/hex.h"

namespace pallacor::peers {
namespace {

constexpr const char* kDefaultProfile =
    "client\ndev tun\nproto udp\nremote vpn.gateway.test 1194\n<tls-crypt-v2>\nKEY\n</tls-crypt-v2>\n";

constexpr const char* kDefaultRdpFile =
    "full address:s:desk1.corp.example\r\nusername:s:alice\r\nprompt for credentials:i:1\r\n";

std::string sha256_hex(const std::string& data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  // The length is passed explicitly because a digest may contain zero bytes.
  return util::hex_lower(std::string_view(reinterpret_cast<const char*>(d), sizeof d));
}

ScriptedAnswer json_answer(int status, const nlohmann::json& body) {
  ScriptedAnswer a;
  a.status = status;
  a.body = body.dump();
  return a;
}

// An identifier a support desk can read out and type: the client's own
// "diag-" and eight hex digits, or anything alike of letters, digits, ".",
// "_" and "-", up to 64 characters.
bool usable_diag_id(const std::string& id) {
  constexpr std::size_t kMaxDiagIdChars = 64;
  if (id.empty() || id.size() > kMaxDiagIdChars) return false;
  // The character is taken as unsigned because std::isalnum is undefined for negative values,
  // which bytes above 127 may have as plain char.
  return std::all_of(id.begin(), id.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '_' || c == '-'; });
}

ScriptedAnswer dpop_refusal(const std::string& why) {
  ScriptedAnswer a = json_answer(401, {{"detail", "DPoP proof rejected: " + why}});
  // The challenge names one fixed error code; the particular reason is only in the body's detail.
  a.headers.emplace_back("WWW-Authenticate", "DPoP algs=\"ES256\", error=\"invalid_dpop_proof\"");
  return a;
}

}  // namespace

// Gives the first match when a header is repeated; the later ones are found only in headers
// itself.
std::optional<std::string> LoggedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    // Sizes are compared first because std::equal reads as many characters of name as k has.
    if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(),
                                              [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      return v;
    }
  }
  return std::nullopt;
}

// What the handler learns about one request. The token and the thumbprint stay out of the log
// entry; dpop_key is empty unless a proof passed.
struct GatewayDouble::Incoming {
  LoggedRequest logged;
  std::string access_token;
  std::string dpop_key;  // the thumbprint of the key that signed a passing proof
};

// Members are initialized in the order the class declares them, so ca_ must stay declared before
// server_cert_, which it issues.
GatewayDouble::GatewayDouble()
    : ca_("Gateway Double Test CA"),
      server_cert_(ca_.issue_server({kGatewayHost, "localhost"}, {"127.0.0.1"})),
      profile_(kDefaultProfile) {}

// The server thread uses this object, so it must have ended before the members go; destroying a
// joinable std::thread would also end the program.
GatewayDouble::~GatewayDouble() { stop(); }

std::vector<std::string> GatewayDouble::connect_to() const {
  return {std::string(kGatewayHost) + ":443:127.0.0.1:" + std::to_string(port_)};
}

// Names no port: with the connect_to() mapping the client still sees the host name that the
// certificate carries.
std::string GatewayDouble::url(const std::string& path) { return std::string("https://") + kGatewayHost + path; }

void GatewayDouble::start(int port) {
  server_ = make_tls_server(server_cert_, "gateway double");

  // Runs on the server's worker threads, several at a time, so it works on its own Incoming and
  // leaves shared state to answer().
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    Incoming in;
    in.logged.method = req.method;
    in.logged.path = req.path;
    in.logged.target = req.target;
    const auto q = req.target.find('?');
    if (q != std::string::npos) in.logged.query = req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) in.logged.headers.emplace_back(k, v);
    in.logged.body = req.body;
    in.logged.remote_addr = req.remote_addr;
    in.logged.remote_port = req.remote_port;
    if (auto authz = in.logged.header("Authorization")) {
      // What follows the first space is the token, so "DPoP abc" gives "abc", the text whose hash
      // the proof's ath must carry.
      const auto sp = authz->find(' ');
      in.access_token = sp == std::string::npos ? std::string() : authz->substr(sp + 1);
      // The expected URL uses the host the client really addressed, so a client calling localhost
      // with a port is checked against that name.
      const auto host = in.logged.header("Host").value_or(kGatewayHost);
      const auto proof = in.logged.header("DPoP");
      if (!proof) {
        in.logged.dpop_error = "no DPoP header";
      } else {
        // The proof names the URL as sent, percent-encoding included.
        const auto sent_path = req.target.substr(0, req.target.find('?'));
        auto verdict = check_dpop_proof(*proof, {req.method, "https://" + host + sent_path, in.access_token});
        in.logged.dpop_error = verdict ? std::string() : verdict.error();
        if (verdict) in.dpop_key = *verdict;
      }
    }
    // The answer comes back as a value with mu_ released, so the waits below block this request
    // only and the test can go on reading the log and queueing answers.
    const ScriptedAnswer a = answer(in);
    if (a.delay.count() > 0) std::this_thread::sleep_for(a.delay);
    // A test must make the future ready before it calls stop(), whose join waits for requests
    // under way.
    if (a.hold.valid()) a.hold.wait();
    res.status = a.status;
    for (const auto& [k, v] : a.headers) res.set_header(k.c_str(), v);
    if (a.endless) {
      // The provider runs after this handler has returned, so it shares ownership of the text. An
      // empty body is replaced, as each round needs something to send; sink.done() is not called,
      // so sending ends when a write fails.
      auto body = std::make_shared<std::string>(a.body.empty() ? std::string(4096, 'x') : a.body);
      res.set_chunked_content_provider(a.content_type, [body](std::size_t, httplib::DataSink& sink) {
        return sink.write(body->data(), body->size());
      });
    } else if (a.chunked) {
      auto body = std::make_shared<std::string>(a.body);
      // A chunk size of 0 would send nothing and never advance the offset, so it counts as 1.
      const std::size_t chunk = std::max<std::size_t>(1, a.chunk_size);
      res.set_chunked_content_provider(a.content_type, [body, chunk](std::size_t offset, httplib::DataSink& sink) {
        // Ten bytes in chunks of 4 go out as 4, 4 and 2; the call at offset 10 ends the body.
        if (offset < body->size()) {
          const std::size_t n = std::min(chunk, body->size() - offset);
          return sink.write(body->data() + offset, n);
        }
        sink.done();
        return true;
      });
    } else if (!a.body.empty()) {
      // An empty body sets no content type either, as with the 204 for a removed device.
      res.set_content(a.body, a.content_type);
    }
  };
  // One handler takes every path for these methods, so unknown paths are logged too and get their
  // 404 from default_answer().
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  server_->Delete(".*", handler);

  // Binding happens before the thread starts, so port_ is known when start() returns; the loop
  // after it waits until the server runs, so the caller can connect at once.
  port_ = bind_loopback(*server_, port);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The server must stop first, since the thread stays in its listen loop until then. The two tests
// allow a call before start() and a second one from the destructor.
void GatewayDouble::stop() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

// Answers for one endpoint go out in the order queued, one per request. The path must be given
// decoded and without a query, as it is compared with LoggedRequest::path.
void GatewayDouble::enqueue(const std::string& method, const std::string& path, ScriptedAnswer answer) {
  std::lock_guard lock(mu_);
  queues_[{method, path}].push_back(std::move(answer));
}

// Returns a copy, so a test can walk through it while new requests are being logged.
std::vector<LoggedRequest> GatewayDouble::requests() const {
  std::lock_guard lock(mu_);
  return log_;
}

std::vector<LoggedRequest> GatewayDouble::requests_to(const std::string& path) const {
  std::lock_guard lock(mu_);
  std::vector<LoggedRequest> out;
  for (const auto& r : log_) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

// Forgets the connections too, so one that is still open counts again with its next request.
void GatewayDouble::clear_log() {
  std::lock_guard lock(mu_);
  log_.clear();
  connections_.clear();
}

std::size_t GatewayDouble::connection_count() const {
  std::lock_guard lock(mu_);
  return connections_.size();
}

void GatewayDouble::set_profile(std::string ovpn_profile) {
  std::lock_guard lock(mu_);
  profile_ = std::move(ovpn_profile);
}

void GatewayDouble::set_wan_ip(std::string text) {
  std::lock_guard lock(mu_);
  wan_ip_ = std::move(text);
}

// The function is called with mu_ held, so it must not call back into this object: the mutex is
// not recursive and the call would deadlock.
void GatewayDouble::set_clock(std::function<std::chrono::system_clock::time_point()> now) {
  std::lock_guard lock(mu_);
  now_ = std::move(now);
}

// use_script() accepts just these names; a new one also needs its branch in answer().
const std::vector<std::string>& GatewayDouble::script_names() {
  static const std::vector<std::string> names = {"expired-session", "revoked-device", "device-limit",
                                                 "not-allowed",     "server-error",   "slow"};
  return names;
}

bool GatewayDouble::use_script(const std::string& name) {
  const auto& names = script_names();
  // An unknown name leaves the current script in force.
  if (std::find(names.begin(), names.end(), name) == names.end()) return false;
  std::lock_guard lock(mu_);
  script_ = name;
  return true;
}

ScriptedAnswer GatewayDouble::answer(const Incoming& in) {
  std::unique_lock lock(mu_);
  // Logged before an answer is chosen, so a test sees the request while its answer is still
  // delayed or held.
  log_.push_back(in.logged);
  const std::pair<std::string, int> conn{in.logged.remote_addr, in.logged.remote_port};
  // A connection is told by the client's address and port: three requests over one kept-alive
  // connection count once.
  if (std::find(connections_.begin(), connections_.end(), conn) == connections_.end()) connections_.push_back(conn);
  auto it = queues_.find({in.logged.method, in.logged.path});
  // Queued answers go out whatever the verdict on the proof, which only default_answer() acts on.
  if (it != queues_.end() && !it->second.empty()) {
    ScriptedAnswer a = std::move(it->second.front());
    it->second.pop_front();
    return a;
  }
  // default_answer() locks mu_ itself, so the script name is copied and the lock released first;
  // holding it would deadlock.
  const std::string script = script_;
  lock.unlock();
  const auto& path = in.logged.path;
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  const bool api = path.rfind("/api/", 0) == 0;
  const bool cert = in.logged.method == "POST" && path == "/api/cert";
  if (api && script == "expired-session") return json_answer(401, {{"detail", "Signature has expired"}});
  if (cert && script == "revoked-device") return json_answer(401, {{"detail", "Device revoked"}});
  if (cert && script == "device-limit") return json_answer(403, {{"detail", {{"reason", "device_limit"}}}});
  if (cert && script == "not-allowed") return json_answer(403, {{"detail", {{"reason", "device_not_allowed"}}}});
  if (api && script == "server-error") return json_answer(503, {{"detail", "Service Unavailable"}});
  if (api && script == "slow") {
    // The default answer is made first, so its effects, such as filing a device, happen at once
    // and only the reply comes late.
    auto a = default_answer(in);
    a.delay = std::chrono::seconds(20);
    return a;
  }
  return default_answer(in);
}

// Must be called without mu_. It locks briefly around each use of shared state instead of for the
// whole answer.
ScriptedAnswer GatewayDouble::default_answer(const Incoming& in) {
  const auto& method = in.logged.method;
  const auto& path = in.logged.path;
  if (method == "GET" && path == "/health") return ScriptedAnswer{200, {}, "ok", "text/plain"};
  if (method == "GET" && path == "/wan-ip") {
    std::lock_guard lock(mu_);
    return ScriptedAnswer{200, {}, wan_ip_, "text/plain"};
  }
  // Comes before the authorization check, so an unknown path outside /api/ gives 404 even without
  // a token.
  if (path.rfind("/api/", 0) != 0) return json_answer(404, {{"detail", "Not Found"}});

  // Everything under /api/ is authorized.
  if (!in.logged.header("Authorization")) return json_answer(401, {{"detail", "Missing Bearer or DPoP token"}});
  // An empty dpop_error means the proof passed, so a value alone is no failure. Beyond this line
  // dpop_key holds a thumbprint.
  if (in.logged.dpop_error && !in.logged.dpop_error->empty()) return dpop_refusal(*in.logged.dpop_error);

  // The caller's device: as the "X-Device" header describes it, else seen
  // again by its key.
  {
    std::lock_guard lock(mu_);
    const auto described = in.logged.header("X-Device");
    // A header that is not valid JSON, or lacks a member, counts as no description: the request
    // goes on and only the time of a known key is refreshed.
    const auto device =
        described ? read_device_description(nlohmann::json::parse(*described, nullptr, false)) : std::nullopt;
    if (device)
      devices_.describe(in.dpop_key, *device, now_());
    else
      devices_.seen(in.dpop_key, now_());
  }

  if (method == "GET" && path == "/api/config") {
    std::lock_guard lock(mu_);
    return json_answer(200, {{"ok", true}, {"config", profile_}});
  }
  if (method == "POST" && path == "/api/ccd") {
    // nlohmann::json reads a brace list of name and value pairs as an object and other lists as
    // arrays; the extra braces at web_apps make an array of one object.
    return json_answer(200, {{"cn", "alice"},
                             {"tenant", "acme"},
                             {"routes", {"10.20.0.0/16"}},
                             {"dns", "10.20.0.53"},
                             {"split_domains", {"corp.example"}},
                             {"web_apps", {{{"id", 1}, {"name", "Wiki"}, {"url", "https://wiki.corp.example/"}}}}});
  }
  if (method == "POST" && path == "/api/cert") {
    const auto body = nlohmann::json::parse(in.logged.body, nullptr, false);
    // The object test must come first, because body.value() below throws on anything else.
    if (!body.is_object() || !body.contains("csr") || !body["csr"].is_string()) {
      return json_answer(400, {{"detail", "csr missing"}});
    }
    // A missing device becomes a JSON null, which is no object and so ends in the same 400 as a
    // malformed one.
    const auto device = read_device_description(body.value("device", nlohmann::json()));
    if (!device) return json_answer(400, {{"detail", "device missing"}});
    long serial;
    {
      std::lock_guard lock(mu_);
      // Only the number is taken under the lock, so other requests are not held up by the signing.
      // A CSR that is then refused has still used up its serial.
      serial = next_serial_++;
    }
    auto cert = ca_.issue_from_csr(body["csr"].get<std::string>(), serial);
    if (!cert) return json_answer(400, {{"detail", cert.error()}});
    std::string slug;
    {
      std::lock_guard lock(mu_);
      // Filed only once the certificate exists, so a refused CSR leaves the body's device out of
      // the registry. If X-Device already filed this key, the same entry and slug are updated.
      slug = devices_.describe(in.dpop_key, *device, now_());
    }
    return json_answer(201, {{"cert", *cert}, {"ca", ca_.cert_pem()}, {"device", {{"slug", slug}}}});
  }
  if (method == "GET" && path == "/api/session") return json_answer(200, {{"remote_addr", in.logged.remote_addr}});
  if (method == "GET" && path == "/api/preflight") {
    const nlohmann::json ok = {{"ok", true}};
    return json_answer(200, {{"permission", ok}, {"device", ok}, {"config", ok}, {"routes", ok}});
  }
  if (method == "GET" && path == "/api/devices") {
    {
      std::lock_guard lock(mu_);
      // used() stays true after the last device is removed, so an emptied registry answers an
      // empty list and not the example.
      if (devices_.used()) return json_answer(200, devices_.list(in.dpop_key));
    }
    return json_answer(200, {{"devices",
                              {{{"slug", "d1"},
                                {"name", "DESKTOP-1"},
                                {"platform", "windows"},
                                {"key_protection", "hardware"},
                                {"warning", false},
                                {"first_seen", "2026-01-01T00:00:00Z"},
                                {"last_seen", "2026-01-02T00:00:00Z"},
                                {"current", true},
                                {"allowed", true}}}},
                             {"limit", 3},
                             {"allowlist_active", false}});
  }
  if (method == "DELETE" && path.rfind("/api/devices/", 0) == 0) {
    std::lock_guard lock(mu_);
    // The rest of the path is the slug; one that is not known removes nothing and still gets 204.
    devices_.remove(path.substr(std::string("/api/devices/").size()));
    return ScriptedAnswer{204, {}, "", "text/plain"};
  }
  if (method == "GET" && path == "/api/rdp") {
    // Size and hash are computed from the same text that the download below serves, so a client's
    // comparison of the two holds.
    const std::string file = kDefaultRdpFile;
    return json_answer(200, {{"ok", true},
                             {"tenants", {"acme"}},
                             {"files",
                              {{{"tenant", "acme"},
                                {"file", "desk1.rdp"},
                                {"name", "Desk 1"},
                                {"size", file.size()},
                                {"sha256", sha256_hex(file)}}}}});
  }
  if (method == "GET" && path == "/api/rdp/acme/desk1.rdp") {
    const std::string file = kDefaultRdpFile;
    return ScriptedAnswer{200, {{"x-content-sha256", sha256_hex(file)}}, file, "application/x-rdp"};
  }
  if (method == "POST" && path == "/api/diag") {
    // Like the gateway, the double files the bundle under the identifier the
    // client sent with it, the one support looks it up by; a bundle without
    // a usable one is filed under an identifier of the double's own.
    const auto sent = in.logged.header("X-Gateway-Diag");
    if (sent && usable_diag_id(*sent)) return json_answer(200, {{"diag", *sent}});
    long number;
    {
      std::lock_guard lock(mu_);
      // Taken under the lock, so two uploads at the same time cannot get the same number.
      number = next_diag_++;
    }
    char own[32];
    // Pads to six digits, so the first is "diag-gw-000001"; longer numbers are not cut, and even
    // the largest long fits the buffer.
    std::snprintf(own, sizeof own, "diag-gw-%06ld", number);
    return json_answer(200, {{"diag", own}});
  }
  // Reached also by a known path with another method, after the proof has passed and the device
  // has been filed or refreshed.
  return json_answer(404, {{"detail", "Not Found"}});
}

}  // namespace pallacor::peers
