// The workplace calls of the gateway client: the listing of the user's RDP
// files (GET "/api/rdp") and the download of one file (GET
// "/api/rdp/<tenant>/<file>"). Both are authorized calls on the profile
// endpoint's origin; they never repeat themselves (the caller repeats once
// after a token refresh on "auth.token_expired").
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <string>

#include "ccd/ccd_client.h"
#include "ccd/wire_records.h"
#include "util/expected.h"

namespace pallacor::ccd {

// A workplace file is a few lines of RDP settings; anything larger is not
// one, and the cap keeps a hostile or broken gateway from filling memory.
inline constexpr std::size_t kRdpDownloadMaxBytes = 65'536;

struct RdpDownload {
  std::string bytes;
  // The answer's "x-content-sha256" as sent (absent when missing or not
  // printable ASCII). Not compared here: the workplace cache checks it.
  std::optional<std::string> sha256;
};

// The listing, or none when the gateway offers no workplaces to this user
// (404). Errors: the URL's, the auth headers', "ccd.unreachable: ...", the
// 401 reading's, "rdp.forbidden", "rdp.rate_limited", "rdp.list_invalid[: ...]"
// and "rdp.list_failed: <status>".
boost::asio::awaitable<Expected<std::optional<WireList>>> list_rdp_files(const CcdClient& client,
                                                                         std::string access_token, std::string scheme);

// One workplace file of at most kRdpDownloadMaxBytes bytes. Errors: the
// URL's ("rdp.invalid_name" among them, before anything is sent), the auth
// headers', "ccd.unreachable: ...", the 401 reading's, "rdp.forbidden",
// "rdp.not_found", "rdp.rate_limited", "rdp.download_failed: <status>" and
// "rdp.too_large".
boost::asio::awaitable<Expected<RdpDownload>> download_rdp_file(const CcdClient& client, std::string access_token,
                                                                std::string scheme, std::string tenant,
                                                                std::string file);

}  // namespace pallacor::ccd
