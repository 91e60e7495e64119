// An authorized GET on the profile endpoint's origin that reads one gateway
// record: the shape the session call and the device listing share.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string_view>
#include <utility>

#include "ccd/ccd_client.h"
#include "ccd/refusal.h"
#include "lib/coded_error.h"
#include "util/expected.h"

namespace pallacor::ccd {

// The codes of one such call.
struct RecordGetCodes {
  std::string_view unreachable;    // no answer: "<code>: <e>"
  std::string_view not_supported;  // 404, bare
  std::string_view failed;         // any other status outside 2xx: "<code>: <status number>"
  std::string_view invalid;        // an unreadable record: "<code>: <e>"
};

// The record T at `path`, or: the error of endpoint_url, the header
// failure as is, a 401 decision, or one of `codes`.
template <class T>
boost::asio::awaitable<Expected<T>> get_record(const CcdClient& client, std::string_view path,
                                               std::string_view access_token, std::string_view scheme,
                                               RecordGetCodes codes) {
  auto url = client.endpoint_url(path);
  if (!url) co_return unexpected(std::move(url.error()));
  http::Request request;
  request.method = "GET";
  request.url = *std::move(url);
  request.on_head = read_body_for({401});
  auto answer = co_await client.send_authorized(std::move(request), access_token, scheme);
  if (!answer) co_return unexpected(send_failure_text(answer.error(), codes.unreachable));
  const int status = answer->status;
  if (status == 401) co_return unexpected(interpret_unauthorized(*answer));
  if (status == 404) co_return unexpected(std::string(codes.not_supported));
  if (status < 200 || status > 299) co_return unexpected(lib::coded_error(codes.failed, status));
  auto record = read_answer<T>(*answer);
  if (!record) co_return unexpected(lib::coded_error(codes.invalid, record.error()));
  co_return *std::move(record);
}

}  // namespace pallacor::ccd
