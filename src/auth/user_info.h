// The signed-in user, taken from the claims of a verified access token.
#pragma once

#include <string>
#include <vector>

#include "util/json.h"

namespace pallacor::auth {

struct UserInfo {
  std::string sub;
  std::string name;
  std::string email;
  std::vector<std::string> groups;
  std::vector<std::string> rdpservers;
  std::vector<std::string> sshservers;

  bool operator==(const UserInfo&) const = default;
};

// Written directly as a record: members in declaration order.
util::JsonRecord user_info_record(const UserInfo& user);
// Placed in a generic value tree (event payloads): members sorted by name.
util::JsonValue user_info_value(const UserInfo& user);

}  // namespace pallacor::auth
