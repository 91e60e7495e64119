#include "ccd/session_call.h"

#include "ccd/record_get.h"

namespace pallacor::ccd {

boost::asio::awaitable<Expected<Session>> get_session(const CcdClient& client, std::string_view access_token,
                                                      std::string_view scheme) {
  // A 404 is a gateway without the endpoint: the caller keeps its own
  // address lookup.
  return get_record<Session>(
      client, "/api/session", access_token, scheme,
      {"ccd.session_unreachable", "ccd.session_not_supported", "ccd.session_failed", "ccd.session_invalid"});
}

}  // namespace pallacor::ccd
