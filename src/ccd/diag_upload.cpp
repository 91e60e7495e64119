/*
 * Posts an already encrypted bundle to a URL given by the caller and sorts the answer into a
 * decoded record or a coded error. The 401 case is split off first, then 2xx is decoded, and the
 * remaining statuses become a rejection that quotes the gateway's text.
 */
#include "ccd/diag_upload.h"

#include <cstdint>

#include "ccd/refusal.h"
#include "lib/coded_error.h"
#include "http/http_status.h"
#include "lib/server_text.h"

namespace pallacor::ccd {

// The URL, identifiers and bundle are taken by value and moved into the request; the client, token
// and scheme are not copied and must outlive the coroutine.
boost::asio::awaitable<Expected<DiagResponse>> upload_diagnostics(const CcdClient& client,
                                                                  std::string_view access_token,
                                                                  std::string_view scheme, std::string url,
                                                                  std::string diag_id, std::string key_id,
                                                                  std::string bundle) {
  http::Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = {{"X-Gateway-Diag", std::move(diag_id)},
                     {"X-Gateway-Diag-Key", std::move(key_id)},
                     {"Content-Type", "application/octet-stream"}};
  request.body = std::move(bundle);
  // Every answer's body is read: a refusal shows the start of its text.
  request.on_head = [](const http::ResponseHead&) { return http::BodyPlan::read_all(); };
  auto answer = co_await client.send_authorized(std::move(request), access_token, scheme);
  if (!answer) co_return unexpected(send_failure_text(answer.error(), "diag.unreachable"));
  const int status = answer->status;
  if (status == 401) co_return unexpected(interpret_unauthorized(*answer));
  if (status >= 200 && status <= 299) {
    auto record = read_answer<DiagResponse>(*answer);
    // The gateway has already answered with success here, so this error means an unreadable reply
    // and not a refused bundle.
    if (!record) co_return unexpected(lib::coded_error("diag.response_invalid", record.error()));
    co_return *std::move(record);
  }
  // An unreadable refusal body leaves only the status.
  const auto body = whole_body(*answer);
  const std::string_view text = body ? lib::cut_server_text(*body) : std::string_view();
  co_return unexpected(lib::coded_error(
      "diag.rejected",
      http::display_text(http::HttpStatus{static_cast<std::uint16_t>(status)}) + " " + std::string(text)));
}

}  // namespace pallacor::ccd
