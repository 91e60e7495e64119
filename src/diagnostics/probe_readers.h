// Readers of the system tools' output, free of any I/O so that captured
// output (fixtures, fuzzing) exercises exactly what a probe does. The
// Windows readers (cmd "ver", reg.exe, sc.exe, PowerShell) are kept beside
// the Linux ones (os-release, systemctl, ip, journalctl) so that support reads
// a bundle the same way from either platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/process_runner.h"
#include "util/expected.h"

namespace pallacor::diagnostics {

using platform::process::ProcessResult;

// The output text: bytes as UTF-8, invalid sequences replaced by U+FFFD.
std::string output_text(std::string_view bytes);

// The pieces of a text split at line feeds, a carriage return before the
// line feed removed; a last piece without a line feed is a line too.
std::vector<std::string_view> output_lines(std::string_view text);

// An optional "+", then decimal digits only, fitting 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view text);

// ---- Windows tools --------------------------------------------------------

// "Microsoft Windows [Version 10.0.22631.4317]" gives "10.0.22631.4317": the
// text between the first "Version " and the next "]", trimmed.
std::optional<std::string> read_windows_version(std::string_view text);

// The first non-empty value after "REG_SZ" on a line of a successful
// reg.exe query; none for a failed or timed-out one.
std::optional<std::string> read_reg_sz(const ProcessResult& result);

// "Windows 10" becomes "Windows 11" in the product name when the version is
// 10.0.2xxxx with a build of 22000 or more.
std::string apply_windows11_rule(std::string product_name, const std::optional<std::string>& version);

// sc.exe queryex: the state name of the first STATE line ("Unknown" when
// unreadable) and the number of the first PID line.
std::string read_sc_state(std::string_view text);
std::optional<std::uint32_t> read_sc_pid(std::string_view text);
// sc.exe qc: the first non-empty BINARY_PATH_NAME value without enclosing
// quotes.
std::optional<std::string> read_sc_binary_path(std::string_view text);

struct AdapterStatus {
  std::optional<std::string> status;
  bool present = false;
};
// Get-NetAdapter ... Status: none for no output at all; otherwise the text
// trimmed, present when not empty.
AdapterStatus read_adapter_status_output(const ProcessResult& result);

// The PowerShell address list: each non-empty trimmed line of a successful
// run.
std::vector<std::string> read_address_lines(const ProcessResult& result);

// The event query's result: the text without byte-order marks, trimmed, or
// `empty_text` when nothing remains; failures as "<tool> spawn failed: <e>",
// "<tool> timed out: <e>" or "<tool> failed: <detail>" (standard error,
// else output, else "exit code Some(<n>)" / "exit code None").
Expected<std::string> read_event_query(const ProcessResult& result, std::string_view tool, std::string_view empty_text);

// ---- Linux tools ----------------------------------------------------------

struct OsRelease {
  std::optional<std::string> name;         // NAME
  std::optional<std::string> version_id;   // VERSION_ID
  std::optional<std::string> pretty_name;  // PRETTY_NAME
};
// The KEY=value lines of os-release(5), quotes and escapes removed.
OsRelease read_os_release(std::string_view text);

// `ip -o -4 addr show`: "<interface>: <address>" for each address outside
// 127.0.0.0/8 and 169.254.0.0/16; empty for a failed run.
std::vector<std::string> read_ip_addresses(const ProcessResult& result);

// `ip -o link show dev <name>`: "Up" when the link is up with carrier,
// "Disconnected" when up without one, "Down" otherwise; none when the device
// does not exist or nothing was printed.
AdapterStatus read_ip_link_status(const ProcessResult& result);

struct UnitState {
  std::string state;  // the service state names of sc.exe, "NotInstalled" or "Unknown"
  std::optional<std::uint32_t> pid;
  std::optional<std::string> binary_path;
};
// `systemctl show <unit> --property=LoadState,ActiveState,MainPID,ExecStart`.
UnitState read_systemd_unit(const ProcessResult& result);

}  // namespace pallacor::diagnostics
