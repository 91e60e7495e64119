// The targets of the link commands, taken only from the compiled-in brand:
// the interface chooses a support channel, never an address, and a support
// contact that does not read as one is never handed to the system opener.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "brand/brand_config.h"

namespace pallacor::commands {

// The support channel's link ("portal", "email", "phone"; exact), or none
// when the brand has no such contact or it does not pass its check.
std::optional<std::string> support_link(const brand::BrandConfig& brand, std::string_view kind);

// "tel:" and the dialable number.
std::string tel_link(std::string_view number);

// The identity provider's page where the user manages the sign-in methods.
std::string account_url(const brand::BrandConfig& brand);

}  // namespace pallacor::commands
