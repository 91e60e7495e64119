/*
 * Gathers facts about the machine and the service by running system tools and reading the
 * os-release file, and leaves the parsing to the probe readers. Each tool goes through run_tool,
 * which takes the runner, folder and time limit from the ProbeEnvironment, so a caller can
 * substitute them. A probe that fails leaves a fallback or an empty optional in the result
 * structs, which to_json then renders; only query_service_events passes an error on.
 */
#include "diagnostics/system_probes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "diagnostics/probe_readers.h"
#include "platform/host/host_name.h"

namespace pallacor::diagnostics {
namespace {

using platform::process::ProcessRequest;
using platform::process::ProcessResult;

constexpr std::uint32_t kMaxEvents = 500;

#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#else
constexpr std::string_view kArch = "unknown";
#endif

// The time limit applies to each run separately, so a probe that starts two tools can take up to
// both limits together.
ProcessResult run_tool(const ProbeEnvironment& env, std::string_view tool, std::vector<std::string> args) {
  return env.runner->run(ProcessRequest{(env.tool_dir / tool).string(), std::move(args), {}, env.time_limit});
}

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  // Inserting an empty buffer sets the fail bit on `s`, but str() still returns an empty string,
  // so an empty file stays distinct from one that cannot be opened.
  s << in.rdbuf();
  return s.str();
}

util::JsonValue or_null(const std::optional<std::string>& v) { return v ? util::JsonValue(*v) : util::JsonValue(); }

}  // namespace

// Finds the local IPv4 address the system would use for outside traffic. Connecting a UDP socket
// sends no packet; it makes the kernel choose a route and a source address, which getsockname then
// reads. Without a route, connect fails and the result is none.
std::optional<std::string> udp_source_address() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  // Zeroed address and port mean any interface and a port of the kernel's choice.
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(80);
  ::inet_pton(AF_INET, "192.0.2.1", &target.sin_addr);  // TEST-NET-1: never answers, never receives
  sockaddr_in local{};
  socklen_t len = sizeof local;
  char text[INET_ADDRSTRLEN] = {};
  // The chain stops at the first failing call and falls through to close, so the descriptor is
  // released on each path once the socket exists.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
      ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) != nullptr) {
    out = text;
  }
  ::close(fd);
  return out;
}

ClientInfo collect_system_info(const ProbeEnvironment& env) {
  ClientInfo info;
  // An unreadable file is treated as empty text, which leaves the fields unset and brings in the
  // fallbacks below. The temporary string lives until the call ends, and the result owns its
  // strings.
  const auto os = read_os_release(read_small_file(env.os_release).value_or(""));
  info.os_name = os.name.value_or("Linux");
  info.os_version = os.version_id.value_or("unknown");
  info.os_edition = os.pretty_name;
  info.arch = std::string(kArch);
  info.hostname = env.hostname ? env.hostname() : platform::host::host_name();
  // The web view's version is known to the shell, not to the core.
  info.webview_kind = "WebKitGTK";
  if (env.webview_version) info.webview_version = env.webview_version();
  // Both fields carry the same value, or both stay unset.
  info.webview2_version = info.webview_version;
  info.local_ip = env.local_ip ? env.local_ip() : udp_source_address();
  info.all_ipv4 = read_ip_addresses(run_tool(env, "ip", {"-o", "-4", "addr", "show"}));
  return info;
}

ServiceInfo collect_service_info(const ProbeEnvironment& env) {
  ServiceInfo info;
  // The two tool runs are independent: if systemctl fails, the state is "Unknown" and the adapter
  // is still queried.
  const auto unit = read_systemd_unit(run_tool(
      env, "systemctl",
      {"show", std::string(kServiceUnit), "--property=LoadState,ActiveState,MainPID,ExecStart", "--no-pager"}));
  info.service_state = unit.state;
  info.service_pid = unit.pid;
  info.service_binary_path = unit.binary_path;
  const auto adapter =
      read_ip_link_status(run_tool(env, "ip", {"-o", "link", "show", "dev", std::string(kTunnelAdapter)}));
  info.tun_adapter_kind = "tun";
  info.tun_adapter_present = adapter.present;
  info.tun_adapter_status = adapter.status;
  return info;
}

Expected<std::string> query_service_events(std::uint32_t count, const ProbeEnvironment& env) {
  // A count of 0 becomes 1 and 9000 becomes 500, so journalctl is asked for at least one line and
  // output stays bounded in lines.
  const std::uint32_t n = std::clamp<std::uint32_t>(count, 1, kMaxEvents);
  const auto result = run_tool(env, "journalctl",
                               {"--unit", std::string(kServiceUnit), "--lines", std::to_string(n), "--no-pager",
                                "--quiet", "--output", "short-iso"});
  // A successful query without entries returns this German sentence as a normal value, so callers
  // cannot tell it from log text by the result type.
  return read_event_query(result, "journalctl", "Keine Events gefunden (journal/" + std::string(kServiceUnit) + ")");
}

util::JsonValue to_json(const ClientInfo& info) {
  util::JsonValue o = util::JsonValue::object();
  o["osName"] = info.os_name;
  o["osVersion"] = info.os_version;
  o["osEdition"] = or_null(info.os_edition);
  o["arch"] = info.arch;
  o["hostname"] = info.hostname;
  o["webviewKind"] = info.webview_kind;
  // Absent optionals are written as null rather than left out, so the set of keys is the same for
  // each report.
  o["webviewVersion"] = or_null(info.webview_version);
  o["webview2Version"] = or_null(info.webview2_version);
  o["localIp"] = or_null(info.local_ip);
  o["allIpv4"] = info.all_ipv4;
  return o;
}

util::JsonValue to_json(const ServiceInfo& info) {
  util::JsonValue o = util::JsonValue::object();
  o["serviceState"] = info.service_state;
  o["servicePid"] = info.service_pid ? util::JsonValue(*info.service_pid) : util::JsonValue();
  o["serviceBinaryPath"] = or_null(info.service_binary_path);
  o["tunAdapterKind"] = info.tun_adapter_kind;
  o["tunAdapterPresent"] = info.tun_adapter_present;
  o["tunAdapterStatus"] = or_null(info.tun_adapter_status);
  // The wintun keys repeat the two tun values, so a change to one pair must be made to the other.
  o["wintunAdapterPresent"] = info.tun_adapter_present;
  o["wintunAdapterStatus"] = or_null(info.tun_adapter_status);
  return o;
}

}  // namespace pallacor::diagnostics
