// Name rules of workplace files. Tenant and file names come from the
// gateway's listing and become parts of request URLs and of folder and file
// names on the user's disk, so only a narrow, portable set is accepted.
#pragma once

#include <string_view>

namespace pallacor::rdp {

// Lower-case DNS-like labels joined by ".", 1 to 253 bytes, each label 1 to
// 63 bytes starting with a letter or digit; not a reserved device name.
bool is_valid_tenant(std::string_view tenant);

// 1 to 128 characters of ASCII letters, digits, " ", "-", "." and "_", not
// starting with "." nor holding "..", ending in ".rdp" (any case) after a
// non-blank stem that is not a reserved device name.
bool is_valid_rdp_file_name(std::string_view file);

// CON, PRN, AUX, NUL, COM0-9, LPT0-9 (ASCII case ignored), judged on the part
// before the first "." with trailing blanks removed.
bool is_reserved_device_name(std::string_view name);

}  // namespace pallacor::rdp
