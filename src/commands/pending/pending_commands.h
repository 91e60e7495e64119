// The commands whose bodies the update part of the client provides. Until
// they do, each takes its arguments into its call record and answers with its family's error. A row swaps in the
// real body by naming its function and record: the record's members are the
// arguments in the row's order (see `call_with`).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "auth/auth_manager.h"
#include "ccd/ccd_client.h"
#include "lib/app_handle.h"
#include "util/expected.h"
#include "vpn/vpn_manager.h"

namespace pallacor::commands::pending {

struct CheckUpdateCall {
  std::shared_ptr<lib::AppHandle> app;
};
struct InstallUpdateCall {
  std::shared_ptr<lib::AppHandle> app;
  std::shared_ptr<vpn::SharedVpnManager> vpn;
};

// "update.unavailable".
boost::asio::awaitable<Expected<std::string>> check_update(CheckUpdateCall call);
boost::asio::awaitable<Expected<std::string>> install_update(InstallUpdateCall call);

}  // namespace pallacor::commands::pending

namespace pallacor::commands {

// A row body that gathers the taken arguments, in order, into `Record` and
// hands it to `fn` (a function of the form `awaitable<Expected<std::string>>
// fn(Record)`); the environment that comes last is not passed on.
template <class Record, class Fn>
auto call_with(Fn fn) {
  return [fn](auto&&... all) {
    auto taken = std::forward_as_tuple(all...);
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return fn(Record{std::move(std::get<I>(taken))...});
    }(std::make_index_sequence<sizeof...(all) - 1>{});
  };
}

}  // namespace pallacor::commands
