/*
 * Fetches the list of RDP files and downloads a single one. Both calls build the URL with rdp_url,
 * send an authorized GET, and map the status to a code before they touch the body. The download
 * also caps how much is read through download_body_plan, and then inspects the body's state,
 * because a 2xx status alone does not mean that the bytes arrived whole.
 */
#include "ccd/rdp_files.h"

#include <utility>

#include "ccd/refusal.h"
#include "lib/coded_error.h"
#include "lib/log.h"

namespace pallacor::ccd {
namespace asio = boost::asio;

namespace {

auto logger() { return log::target("zelvo_gateway_lib::ccd"); }

bool is_success(int status) { return status >= 200 && status < 300; }

// The download reads a 2xx body only up to the cap (a declared length above
// it is refused before a byte is read) and a 401 body for its refusal
// detail; every other refusal is decided on its status alone.
http::BodyPlan download_body_plan(const http::ResponseHead& head) {
  if (is_success(head.status)) return http::BodyPlan::read_at_most(kRdpDownloadMaxBytes);
  if (head.status == 401) return http::BodyPlan::read_all();
  return http::BodyPlan::skip();
}

}  // namespace

// Token and scheme are taken by value, so the coroutine owns them across its suspensions; the
// client is a reference and must outlive it.
asio::awaitable<Expected<std::optional<WireList>>> list_rdp_files(const CcdClient& client, std::string access_token,
                                                                  std::string scheme) {
  auto url = client.rdp_url(std::nullopt);
  if (!url) co_return unexpected(std::move(url).error());

  http::Request request;
  request.method = "GET";
  request.url = *std::move(url);
  request.on_head = read_body_for({401});
  auto answer = co_await client.send_authorized(std::move(request), access_token, scheme);
  if (!answer) co_return unexpected(send_failure_text(answer.error(), "ccd.unreachable"));

  const int status = answer->status;
  if (status == 401) co_return unexpected(interpret_unauthorized(*answer));
  if (status == 403) co_return unexpected("rdp.forbidden");
  // An empty optional reports the 404 as success without a listing, which differs from a listing
  // that has no entries.
  if (status == 404) co_return std::optional<WireList>();
  if (status == 429) co_return unexpected("rdp.rate_limited");
  if (!is_success(status)) co_return unexpected(lib::coded_error("rdp.list_failed", status));

  auto listing = read_answer<WireList>(*answer);
  if (!listing) co_return unexpected(lib::coded_error("rdp.list_invalid", listing.error()));
  // The record decoded, but it says itself that it is not ok; there is no decoding error to add,
  // so the code stands alone.
  if (listing->ok == false) co_return unexpected("rdp.list_invalid");
  co_return std::optional<WireList>(*std::move(listing));
}

asio::awaitable<Expected<RdpDownload>> download_rdp_file(const CcdClient& client, std::string access_token,
                                                         std::string scheme, std::string tenant, std::string file) {
  auto url = client.rdp_url(std::make_pair(std::move(tenant), std::move(file)));
  if (!url) co_return unexpected(std::move(url).error());

  http::Request request;
  request.method = "GET";
  request.url = *std::move(url);
  request.on_head = download_body_plan;
  auto answer = co_await client.send_authorized(std::move(request), access_token, scheme);
  if (!answer) co_return unexpected(send_failure_text(answer.error(), "ccd.unreachable"));

  const int status = answer->status;
  if (status == 401) co_return unexpected(interpret_unauthorized(*answer));
  if (status == 403) co_return unexpected("rdp.forbidden");
  if (status == 404) co_return unexpected("rdp.not_found");
  if (status == 429) co_return unexpected("rdp.rate_limited");
  if (!is_success(status)) co_return unexpected(lib::coded_error("rdp.download_failed", status));

  // Reached for 2xx answers only, whose plan was read_at_most. Both size cases give the caller the
  // same code, and the log tells whether the declared length or the bytes actually read went over
  // the cap.
  switch (answer->body_state) {
    case http::BodyState::declared_too_large:
      logger()->warn("[rdp] download refused: Content-Length over {} bytes", kRdpDownloadMaxBytes);
      co_return unexpected("rdp.too_large");
    case http::BodyState::too_large:
      logger()->warn("[rdp] download refused: body over {} bytes", kRdpDownloadMaxBytes);
      co_return unexpected("rdp.too_large");
    case http::BodyState::failed:
      // The connection broke after a good status line, so it is reported like a failed send and
      // the partial body is dropped.
      co_return unexpected(lib::coded_error("ccd.unreachable", answer->body_error));
    case http::BodyState::complete:
    case http::BodyState::skipped:
      break;
  }

  RdpDownload download;
  download.bytes = std::move(answer->body);
  // The checksum header is optional: if it is missing or not printable, `sha256` keeps its initial
  // value and the download still succeeds.
  auto sha = answer->first_header("x-content-sha256");
  if (sha && printable_header_value(*sha)) download.sha256 = std::move(*sha);
  co_return download;
}

}  // namespace pallacor::ccd
