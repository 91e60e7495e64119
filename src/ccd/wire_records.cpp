/*
 * Reads the gateway's JSON bodies into typed records and writes a device back out as JSON.
 * read_record picks the reader for a type, and read_body parses the text into a tree and runs that
 * reader on its root. Readers fetch their members through Members and nest: a list or preflight
 * reader calls the reader of its parts. The first error ends the whole read and comes out as text,
 * so a caller gets a full record or none. Members that no reader asks for are ignored.
 */
#include "ccd/wire_records.h"

#include "util/json.h"
#include "util/json_reader.h"

namespace pallacor::ccd {
namespace {

using util::JsonError;
using util::JsonKind;
using util::JsonNode;

// Inside the readers errors stay JsonError; read_body turns them into text at the end.
template <class T>
using R = Expected<T, JsonError>;

// The listed members of one object, each found at most once.
class Members {
 public:
  // The only way to make a Members, so one that exists always refers to an object. The record name
  // serves only the error message.
  static R<Members> of(const JsonNode& node, std::string_view record) {
    if (node.kind() != JsonKind::kObject) return unexpected(node.invalid_type("struct " + std::string(record)));
    return Members(node);
  }

  // The member's value, nullptr when missing; a second occurrence is an error.
  R<const JsonNode*> find(std::string_view name) const {
    const JsonNode* found = nullptr;
    for (const auto& m : obj_->members()) {
      // The scan goes on after a hit, because stopping there would miss a duplicate. The pointer
      // returned leads into the tree and is valid only as long as the tree.
      if (m.name != name) continue;
      if (found != nullptr) return unexpected(util::duplicate_field(m));
      found = &m.value;
    }
    return found;
  }

  // Only absence counts as missing. A member that is present but null goes to the reader, which
  // decides whether it fits.
  template <class T, class Read>
  R<T> required(std::string_view name, Read read) const {
    auto v = find(name);
    if (!v) return unexpected(v.error());
    if (*v == nullptr) return unexpected(util::missing_field(*obj_, name));
    return read(**v);
  }

  // Null and absent mean the same here, and both give an empty optional. A value of the wrong type
  // is still an error, not an empty result.
  template <class T, class Read>
  R<std::optional<T>> optional(std::string_view name, Read read) const {
    auto v = find(name);
    if (!v) return unexpected(v.error());
    if (*v == nullptr || (*v)->is_null()) return std::optional<T>();
    auto r = read(**v);
    if (!r) return unexpected(r.error());
    return std::optional<T>(std::move(*r));
  }

  // The fallback stands in for an absent member only; unlike in optional, a null is handed to the
  // reader.
  template <class T, class Read>
  R<T> with_default(std::string_view name, Read read, T fallback) const {
    auto v = find(name);
    if (!v) return unexpected(v.error());
    if (*v == nullptr) return fallback;
    return read(**v);
  }

 private:
  explicit Members(const JsonNode& node) : obj_(&node) {}
  // Not owned: the node must outlive this object, which holds because read_body keeps the tree
  // until the reader is done.
  const JsonNode* obj_;
};

// These wrap the node's own accessors so that they can be passed around like the record readers
// below.
const auto read_string = [](const JsonNode& n) { return n.as_string(); };
const auto read_bool = [](const JsonNode& n) { return n.as_bool(); };
const auto read_u32 = [](const JsonNode& n) { return n.as_u32(); };
const auto read_u64 = [](const JsonNode& n) { return n.as_u64(); };

// Builds a list reader out of an element reader and takes the element type from that reader's
// result. An empty array gives an empty vector; one bad element fails the whole list, with that
// element's error. The reader is captured by value because the lambda outlives this call.
template <class Read>
auto read_list(Read read) {
  return [read](const JsonNode& n) -> R<std::vector<typename decltype(read(n))::value_type>> {
    using T = typename decltype(read(n))::value_type;
    if (n.kind() != JsonKind::kArray) return unexpected(n.invalid_type("a sequence"));
    std::vector<T> out;
    out.reserve(n.elements().size());
    for (const auto& e : n.elements()) {
      auto r = read(e);
      if (!r) return unexpected(r.error());
      out.push_back(std::move(*r));
    }
    return out;
  };
}

// Evaluates `expr` (an R<...>) into `var`, returning its error from the
// enclosing reader.
#define PALLACOR_TAKE(var, expr)                    \
  auto var##_r = (expr);                            \
  if (!var##_r) return unexpected(var##_r.error()); \
  auto var = std::move(*var##_r)

// The members are taken in the order written, here and in the readers below, so with several
// faults the first one in that order is reported. An object without an address is still a valid
// session.
R<Session> read_session(const JsonNode& n) {
  PALLACOR_TAKE(m, Members::of(n, "Session"));
  PALLACOR_TAKE(remote_addr, m.optional<std::string>("remote_addr", read_string));
  return Session{std::move(remote_addr)};
}

R<DiagResponse> read_diag(const JsonNode& n) {
  PALLACOR_TAKE(m, Members::of(n, "DiagResponse"));
  PALLACOR_TAKE(diag, m.required<std::string>("diag", read_string));
  return DiagResponse{std::move(diag)};
}

// {"ok": false} reads without error, since the profile is optional at this level. fetch_vpn_config
// then rejects a record that is not ok or has no profile.
R<ConfigResponse> read_config(const JsonNode& n) {
  PALLACOR_TAKE(m, Members::of(n, "ConfigResponse"));
  PALLACOR_TAKE(ok, m.required<bool>("ok", read_bool));
  PALLACOR_TAKE(config, m.optional<std::string>("config", read_string));
  return ConfigResponse{ok, std::move(config)};
}

// Serves as a record of its own and as the reader of the four parts of a preflight. A failed check
// need not give a reason.
R<ServerCheck> read_check(const JsonNode& n) {
  PALLACOR_TAKE(m, Members::of(n, "ServerCheck"));
  PALLACOR_TAKE(ok, m.required<bool>("ok", read_bool));
  PALLACOR_TAKE(reason, m.optional<std::string>("reason", read_string));
  return ServerCheck{ok, std::move(reason)};
}

// All four checks must be there; one missing fails the preflight instead of passing as a failed
// check.
R<ServerPreflight> read_preflight(const JsonNode& n) {
  PALLACOR_TAKE(m, Members::of(n, "ServerPreflight"));
  PALLACOR_TAKE(permission, m.required<ServerCheck>("permission", read_check));
  PALLACOR_TAKE(device, m.required<ServerCheck>("device", read_check));
  PALLACOR_TAKE(config, m.required<ServerCheck>("config", read_check));
  PALLACOR_TAKE(routes, m.required<ServerCheck>("routes", read_check));
  // Passed by position and all of one type, so the compiler would not notice two of them swapped.
  return ServerPreflight{std::move(permission), std::move(device), std::move(config), std::move(routes)};
}

R<Device> read_device(const JsonNode& n) {
  PALLACOR_TAKE(m, Members::of(n, "Device"));
  Device d;
  PALLACOR_TAKE(slug, m.required<std::string>("slug", read_string));
  PALLACOR_TAKE(name, m.required<std::string>("name", read_string));
  PALLACOR_TAKE(platform, m.required<std::string>("platform", read_string));
  PALLACOR_TAKE(key_protection, m.required<std::string>("key_protection", read_string));
  PALLACOR_TAKE(warning, m.required<bool>("warning", read_bool));
  PALLACOR_TAKE(first_seen, m.required<std::string>("first_seen", read_string));
  PALLACOR_TAKE(last_seen, m.required<std::string>("last_seen", read_string));
  PALLACOR_TAKE(current, m.required<bool>("current", read_bool));
  // Three states: true, false, or not stated by the gateway. The other members are required.
  PALLACOR_TAKE(allowed, m.optional<bool>("allowed", read_bool));
  // Several neighbours are strings, so this order has to follow the fields of Device exactly. The
  // times stay text as sent.
  return Device{std::move(slug),           std::move(name), std::move(platform),
                std::move(key_protection), warning,         std::move(first_seen),
                std::move(last_seen),      current,         allowed};
}

R<DeviceList> read_device_list(const JsonNode& n) {
  PALLACOR_TAKE(m, Members::of(n, "DeviceList"));
  // One unreadable device fails the listing; entries are not skipped.
  PALLACOR_TAKE(devices, m.required<std::vector<Device>>("devices", read_list(read_device)));
  // Kept optional so that a limit of 0 stays distinct from no limit given.
  PALLACOR_TAKE(limit, m.optional<std::uint32_t>("limit", read_u32));
  PALLACOR_TAKE(allowlist_active, m.optional<bool>("allowlist_active", read_bool));
  return DeviceList{std::move(devices), limit, allowlist_active};
}

// Only tenant and file, the two parts of the download path, must be present. A missing size
// becomes 0 and cannot be told from a real 0, while the last three members keep their absence
// visible.
R<WireFile> read_wire_file(const JsonNode& n) {
  PALLACOR_TAKE(m, Members::of(n, "WireFile"));
  PALLACOR_TAKE(tenant, m.required<std::string>("tenant", read_string));
  PALLACOR_TAKE(file, m.required<std::string>("file", read_string));
  PALLACOR_TAKE(name, m.with_default<std::string>("name", read_string, std::string()));
  PALLACOR_TAKE(size, m.with_default<std::uint64_t>("size", read_u64, 0));
  PALLACOR_TAKE(sha256, m.with_default<std::string>("sha256", read_string, std::string()));
  PALLACOR_TAKE(modified, m.optional<std::string>("modified", read_string));
  PALLACOR_TAKE(gateway, m.optional<std::string>("gateway", read_string));
  PALLACOR_TAKE(target, m.optional<std::string>("target", read_string));
  return WireFile{std::move(tenant), std::move(file),     std::move(name),    size,
                  std::move(sha256), std::move(modified), std::move(gateway), std::move(target)};
}

// Every member may be absent: {} reads as a listing with no files and no "ok" statement. Absent
// lists look the same to the caller as empty ones.
R<WireList> read_wire_list(const JsonNode& n) {
  PALLACOR_TAKE(m, Members::of(n, "WireList"));
  PALLACOR_TAKE(ok, m.optional<bool>("ok", read_bool));
  PALLACOR_TAKE(tenants, m.with_default<std::vector<std::string>>("tenants", read_list(read_string), {}));
  PALLACOR_TAKE(files, m.with_default<std::vector<WireFile>>("files", read_list(read_wire_file), {}));
  return WireList{ok, std::move(tenants), std::move(files)};
}

#undef PALLACOR_TAKE

template <class T, class Read>
Expected<T> read_body(std::string_view body, Read read) {
  // Leaves the duplicate check to Members::find. With {"x":1,"x":2,"diag":"a"} the repeated "x"
  // does no harm, but a repeated "diag" fails the record.
  util::JsonReadOptions options;
  options.reject_duplicate_keys = false;  // only listed members may not repeat
  auto tree = util::read_json_tree(body, options);
  if (!tree) return unexpected(tree.error().to_string());
  // Readers hold pointers into `tree`, so it must stay alive across this call; the finished record
  // holds its own values.
  auto r = read(*tree);
  if (!r) return unexpected(r.error().to_string());
  return std::move(*r);
}

}  // namespace

// Ties the record type to its reader, as do the specializations below, so callers name just the
// type and never see the readers.
template <>
Expected<Session> read_record<Session>(std::string_view body) {
  return read_body<Session>(body, read_session);
}
template <>
Expected<DiagResponse> read_record<DiagResponse>(std::string_view body) {
  return read_body<DiagResponse>(body, read_diag);
}
template <>
Expected<ConfigResponse> read_record<ConfigResponse>(std::string_view body) {
  return read_body<ConfigResponse>(body, read_config);
}
template <>
Expected<ServerCheck> read_record<ServerCheck>(std::string_view body) {
  return read_body<ServerCheck>(body, read_check);
}
template <>
Expected<ServerPreflight> read_record<ServerPreflight>(std::string_view body) {
  return read_body<ServerPreflight>(body, read_preflight);
}
template <>
Expected<Device> read_record<Device>(std::string_view body) {
  return read_body<Device>(body, read_device);
}
template <>
Expected<DeviceList> read_record<DeviceList>(std::string_view body) {
  return read_body<DeviceList>(body, read_device_list);
}
template <>
Expected<WireFile> read_record<WireFile>(std::string_view body) {
  return read_body<WireFile>(body, read_wire_file);
}
template <>
Expected<WireList> read_record<WireList>(std::string_view body) {
  return read_body<WireList>(body, read_wire_list);
}

// Appends to `out` and leaves what is already there. The keys are camelCase where read_device
// expects snake_case, so this text cannot be read back with it: "key_protection" would be missing.
void write_device(const Device& d, std::string& out) {
  util::JsonRecord r;
  r["slug"] = d.slug;
  r["name"] = d.name;
  r["platform"] = d.platform;
  r["keyProtection"] = d.key_protection;
  r["warning"] = d.warning;
  r["firstSeen"] = d.first_seen;
  r["lastSeen"] = d.last_seen;
  r["current"] = d.current;
  // The key is always written, with null for "not stated", so false keeps its own meaning. Both
  // branches are wrapped because the conditional needs one common type.
  r["allowed"] = d.allowed ? util::JsonRecord(*d.allowed) : util::JsonRecord(nullptr);
  out += util::to_text(r);
}

}  // namespace pallacor::ccd
