// What the bundle says about the computer and about the VPN service, learnt
// from the system's own tools. Every probe is best-effort: what cannot be
// learnt (a missing tool, a failure, a tool that hangs past its limit)
// becomes a fixed fallback and the bundle goes on.
//
// On Linux: os-release for the system's name and version, `ip` for the
// addresses and the tunnel adapter, systemctl for the VPN service's unit,
// journalctl for its recent events.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/process_runner.h"
#include "util/expected.h"
#include "util/json.h"

namespace pallacor::diagnostics {

// The VPN service's systemd unit and the tunnel adapter's name.
inline constexpr std::string_view kServiceUnit = "zelvo-service.service";
inline constexpr std::string_view kTunnelAdapter = "Pallacor";
// Longest wait for one system tool (ms); a tool still running then is ended
// and its probe reports its fallback.
inline constexpr std::chrono::milliseconds kProbeTimeLimit{10'000};

struct ProbeEnvironment {
  std::shared_ptr<const platform::process::ProcessRunner> runner = platform::process::system_process_runner();
  std::chrono::milliseconds time_limit = kProbeTimeLimit;
  std::filesystem::path os_release = "/etc/os-release";
  std::filesystem::path tool_dir = "/usr/bin";  // ip, systemctl, journalctl
  std::function<std::string()> hostname;        // platform::host::host_name when empty
  // The local IPv4 address the system would use toward the outside.
  std::function<std::optional<std::string>()> local_ip;
  // The version of the web view the window runs on; none in a client
  // without a window (its report then says null).
  std::function<std::optional<std::string>()> webview_version;
};

struct ClientInfo {
  std::string os_name;
  std::string os_version;
  std::optional<std::string> os_edition;
  std::string arch;
  std::string hostname;
  std::string webview_kind;
  std::optional<std::string> webview_version;
  std::optional<std::string> webview2_version;
  std::optional<std::string> local_ip;
  std::vector<std::string> all_ipv4;
};

struct ServiceInfo {
  std::string service_state;
  std::optional<std::uint32_t> service_pid;
  std::optional<std::string> service_binary_path;
  std::string tun_adapter_kind;
  bool tun_adapter_present = false;
  std::optional<std::string> tun_adapter_status;
};

ClientInfo collect_system_info(const ProbeEnvironment& env = {});
ServiceInfo collect_service_info(const ProbeEnvironment& env = {});

// The service's recent events, at most `count` (1 to 500), oldest first; a
// failure text when the query fails.
Expected<std::string> query_service_events(std::uint32_t count, const ProbeEnvironment& env = {});

// All ten / eight keys, null for missing values (written sorted by key).
util::JsonValue to_json(const ClientInfo& info);
util::JsonValue to_json(const ServiceInfo& info);

// The source address a UDP socket toward 192.0.2.1:80 is given (connecting
// a datagram socket sends nothing); none without an IPv4 route.
std::optional<std::string> udp_source_address();

}  // namespace pallacor::diagnostics
