// Cleaning of the OpenVPN profile before it goes to the VPN service, and the
// scan for the kind of TLS control-channel encryption it uses. Pure text
// functions: no state, no logging, no failure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pallacor::vpn {

// True when the line (without its line end) may go to the service. Lines
// whose trimmed text starts with a directive the service must not see
// (resolv-retry, persist-key, persist-tun, cryptoapicert,
// ignore-unknown-option, setenv opt) are dropped; the comparison is exact and
// case-sensitive, so "# persist-key" and "Persist-Key" stay.
bool keep_profile_line(std::string_view line);

// The kept lines, unchanged, joined with "\n" (no line end after the last).
// Lines end at "\n"; a "\r" right before it belongs to the line end.
std::string filter_profile(std::string_view profile);

// "v2" as soon as a tls-crypt-v2 block or directive is seen, else "v1" when a
// tls-crypt one was seen, else nothing.
std::optional<std::string> detect_tls_crypt(std::string_view profile);

// The profile as the VPN service gets it: its TLS-crypt kind recorded as
// "profile" in the connection log, then `filter_profile`.
std::string prepare_profile(std::string_view profile);

}  // namespace pallacor::vpn
