#include "commands/state/state_commands.h"

// g++ 12 at -O2 reports asio's coroutine-frame deallocation as mismatched
// with its allocation; both come from asio's own frame allocator.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "auth/user_info.h"
#include "brand/serialize_brand.h"
#include "flow/orchestrator.h"
#include "flow/state_change.h"
#include "lib/app_identity.h"
#include "lib/ui_language.h"
#include "util/json.h"
#include "vpn/service_state.h"

namespace pallacor::commands::state {

Expected<std::string> get_locale(const CommandEnv&) {
  return util::to_text(util::JsonValue(std::string(lib::ui_language_code(lib::detect_ui_language()))));
}

Expected<std::string> flow_snapshot(const CommandEnv&) { return flow::snapshot_to_json(flow::get().snapshot()); }

boost::asio::awaitable<Expected<std::string>> get_brand(std::shared_ptr<brand::BrandConfig> brand, const CommandEnv&) {
  co_return brand::serialize_brand(*brand);
}

boost::asio::awaitable<Expected<std::string>> get_version(std::shared_ptr<lib::AppHandle>, const CommandEnv&) {
  co_return util::to_text(util::JsonValue(std::string(lib::kPackageVersion)));
}

boost::asio::awaitable<Expected<std::string>> get_state(std::shared_ptr<auth::SharedAuthManager> auth,
                                                        std::shared_ptr<vpn::SharedVpnManager> vpn, const CommandEnv&) {
  // One lock at a time: a task holding one of them while it waits for the
  // other cannot deadlock against this.
  std::string state_name;
  {
    auto guard = co_await vpn->mutex.lock();
    state_name = std::string(vpn::vpn_state_name(vpn->value.state()));
  }
  std::optional<auth::UserInfo> user;
  {
    auto guard = co_await auth->mutex.lock();
    user = auth->value.user;
  }
  flow::StateChange change;
  if (!user) {
    change.user = util::JsonRecord(nullptr);
  } else {
    change.screen = state_name == "connected" ? "dashboard" : "preflight";
    change.user = auth::user_info_record(*user);
  }
  co_return flow::state_change_to_json(change);
}

}  // namespace pallacor::commands::state
