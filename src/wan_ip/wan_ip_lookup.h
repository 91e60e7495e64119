// The WAN-address lookup: asks the gateway's "/wan-ip" endpoint which public
// IPv4 address this machine reaches it from, and keeps the answer in the
// shared WAN-address text. A failed lookup empties the text, so that no
// stale address is shown or reported.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "http/http_client.h"
#include "runtime/async_shared.h"

namespace pallacor::wan_ip {

// The WAN address last seen; empty when unknown.
using SharedWanIp = runtime::AsyncShared<std::string>;

// Limits of the start-up lookup.
inline constexpr std::chrono::milliseconds kStartupConnectTimeout{5000};
inline constexpr std::chrono::milliseconds kStartupTotalTimeout{10000};

// The address text of a "/wan-ip" answer body: its first comma-separated
// piece, trimmed (a view into `body`; empty when there is none).
std::string_view answer_address_text(std::string_view body);

// One lookup of `url` with a fresh HTTP client. `trust` carries the test CA
// and connect-to mappings (empty in production); its time limits are
// replaced by the given ones. Logs with "[wan] "; never fails as a call.
boost::asio::awaitable<void> lookup_wan_ip(boost::asio::any_io_executor blocking_pool,
                                           std::chrono::milliseconds connect_timeout,
                                           std::chrono::milliseconds total_timeout, SharedWanIp& wan_ip,
                                           std::string url, http::ClientOptions trust = {});

// The start-up lookup: `lookup_wan_ip` with the start-up limits.
boost::asio::awaitable<void> wan_ip_task(std::string url, std::shared_ptr<SharedWanIp> wan_ip,
                                         boost::asio::any_io_executor blocking_pool, http::ClientOptions trust = {});

}  // namespace pallacor::wan_ip
