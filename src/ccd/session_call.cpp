#include "ccd/session_call.h"

#include "ccd/refusal.h"
#include "lib/coded_error.h"

namespace pallacor::ccd {

boost::asio::awaitable<Expected<Session>> get_session(const CcdClient& client, std::string_view access_token,
                                                      std::string_view scheme) {
  auto url = client.endpoint_url("/api/session");
  if (!url) co_return unexpected(std::move(url.error()));
  http::Request request;
  request.method = "GET";
  request.url = *std::move(url);
  request.on_head = read_body_for({401});
  auto answer = co_await client.send_authorized(std::move(request), access_token, scheme);
  if (!answer) co_return unexpected(send_failure_text(answer.error(), "ccd.session_unreachable"));
  const int status = answer->status;
  if (status == 401) co_return unexpected(interpret_unauthorized(*answer));
  // A gateway without the endpoint: the caller keeps its own address lookup.
  if (status == 404) co_return unexpected("ccd.session_not_supported");
  if (status < 200 || status > 299) co_return unexpected(lib::coded_error("ccd.session_failed", status));
  auto record = read_answer<Session>(*answer);
  if (!record) co_return unexpected(lib::coded_error("ccd.session_invalid", record.error()));
  co_return *std::move(record);
}

}  // namespace pallacor::ccd
