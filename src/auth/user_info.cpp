/*
 * Renders a user as JSON in two container types through one shared template.
 */
#include "auth/user_info.h"

namespace pallacor::auth {

namespace {
// Sharing the assignments keeps both forms to the same six members; only their ordering differs.
template <class Json>
Json to_json(const UserInfo& u) {
  Json j = Json::object();
  j["sub"] = u.sub;
  j["name"] = u.name;
  j["email"] = u.email;
  j["groups"] = u.groups;
  j["rdpservers"] = u.rdpservers;
  j["sshservers"] = u.sshservers;
  return j;
}
}  // namespace

util::JsonRecord user_info_record(const UserInfo& user) { return to_json<util::JsonRecord>(user); }
util::JsonValue user_info_value(const UserInfo& user) { return to_json<util::JsonValue>(user); }

}  // namespace pallacor::auth
