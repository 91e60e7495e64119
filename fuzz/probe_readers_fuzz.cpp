// The readers of the system tools' output against arbitrary bytes: none may
// crash, and each answers within its fixed set of values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "diagnostics/probe_readers.h"

using namespace pallacor::diagnostics;
using pallacor::platform::process::ProcessOutcome;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks how the tool ended; the rest is its output.
  ProcessResult r;
  r.outcome = static_cast<ProcessOutcome>(data[0] % 4);
  r.exit_code = data[0] / 4 % 3;
  r.out.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  r.err = r.out.substr(0, r.out.size() / 2);
  const std::string text = output_text(r.out);

  (void)read_windows_version(text);
  (void)read_reg_sz(r);
  (void)apply_windows11_rule(text, read_windows_version(text));
  const std::string state = read_sc_state(text);
  if (state.empty()) std::abort();
  (void)read_sc_pid(text);
  if (const auto path = read_sc_binary_path(text); path && (path->empty() || path->front() == '"')) std::abort();
  const auto adapter = read_adapter_status_output(r);
  if (adapter.present && (!adapter.status || adapter.status->empty())) std::abort();
  (void)read_address_lines(r);
  const auto events = read_event_query(r, "journalctl", "none");
  if (events && events->empty()) std::abort();
  (void)read_os_release(text);
  for (const auto& entry : read_ip_addresses(r)) {
    if (entry.find(": ") == std::string::npos) std::abort();
  }
  (void)read_ip_link_status(r);
  const auto unit = read_systemd_unit(r);
  if (unit.state.empty()) std::abort();
  return 0;
}
