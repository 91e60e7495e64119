// The machine identifier the gateway sees: a keyed hash (HMAC-SHA-256 under
// the brand's key) of the identifier the operating system keeps for this
// installation, so the raw identifier never leaves the computer and differs
// from brand to brand.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/machine_id/machine_guid_source.h"

namespace pallacor::machine_id {

// The brand's key text read as hexadecimal pairs from its start: a last
// single character is ignored, a pair that is not a number in base 16 (a
// "+" before one digit allowed) is skipped.
std::string machine_id_key_bytes(std::string_view key_text);

// 64 lower-case hex digits, or none (after a warning in the log) when the
// system's identifier is missing, unreadable, too long or blank.
std::optional<std::string> derive_machine_id(platform::machine_id::MachineGuidSource& source,
                                             std::string_view machine_id_key);
// The same over this computer's identifier.
std::optional<std::string> derive_machine_id(std::string_view machine_id_key);

}  // namespace pallacor::machine_id
