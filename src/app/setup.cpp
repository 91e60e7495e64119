#include "app/setup.h"

#include <boost/asio/post.hpp>

#include "commands/dispatcher.h"
#include "update/update_cleanup.h"
#include "flow/orchestrator.h"
#include "lib/log.h"
#include "app/main_window.h"
#include "brand/product_name.h"
#include "app/token_refresh_loop.h"
#include "lib/runtime_handover.h"
#include "lib/ui_language.h"
#include "app/web_auth_install.h"
#include "rdp/rdp_state.h"
#include "revocation/session_ending.h"
#include "runtime/task_handle.h"
#include "theme_icon/apply_theme_icons.h"
#include "wan_ip/wan_ip_lookup.h"

namespace pallacor::app {

std::vector<TrayMenuItem> tray_menu(UiLanguage language) {
  const bool en = language == UiLanguage::En;
  return {{"show", en ? "Show" : "Anzeigen"}, {"quit", en ? "Quit" : "Beenden"}};
}

namespace {

// The VPN manager's two hooks into the rest of the client.
boost::asio::awaitable<void> install_vpn_hooks(std::shared_ptr<vpn::SharedVpnManager> vpn_manager,
                                               vpn::WebAuthHandler web_auth, vpn::RevocationCheck revocation_check) {
  co_await install_web_auth_handler(vpn_manager, std::move(web_auth));
  auto guard = co_await vpn_manager->mutex.lock();
  vpn_manager->value.set_revocation_check(std::move(revocation_check));
}

}  // namespace

Expected<void> setup_app(const std::shared_ptr<AppHandle>& app, const SetupCaptures& captures) {
  // 1. The orchestrator first: everything after may move a flow.
  // Sign-out empties the workplaces before anything can observe logged_out.
  flow::init(std::make_unique<flow::FlowOrchestrator>(app, lib::connection_log(), rdp::reset_rdp_state));

  // The commands' environment, before the event loop delivers the first call.
  auto commands_env = commands::default_command_env(app, captures.executor, captures.blocking_pool);
  if (captures.complete_commands) captures.complete_commands(commands_env);
  commands::install_dispatcher(std::move(commands_env));

  // 2. Nothing of an earlier run's workplaces survives.
  rdp::reset_rdp_state(*app);

  // 3. Earlier update downloads are removed on the blocking pool; not waited
  // for.
  boost::asio::post(captures.blocking_pool, [] { update::cleanup_old_update_downloads(); });

  // 4.–5. The tray with its menu in the process language.
  TraySpec tray;
  tray.id = std::string(lib::kTrayId);
  tray.tooltip = brand::product_name();
  tray.icon = app->default_window_icon();
  // Only a tray that is shown can lack its icon; a client without a window
  // has no tray to warn about.
  if (!tray.icon && app->shows_tray())
    log::target(log::kRoot)->warn("[setup] default_window_icon() returned None \u2014 tray will have no icon");
  tray.menu = tray_menu(detect_ui_language());
  std::weak_ptr<AppHandle> weak = app;
  tray.on_menu_item = [weak](const std::string& id) {
    if (auto a = weak.lock()) on_tray_menu_event(*a, id);
  };
  tray.on_left_click = [weak] {
    if (auto a = weak.lock()) on_tray_left_click(*a);
  };
  if (auto created = app->create_tray(std::move(tray)); !created) return created;

  // 6. Icons for the window's current theme.
  if (auto window = app->main_window())
    if (auto theme = window->theme()) theme_icon::apply_theme_icons(*app, *theme);

  // 7. The token-refresh loop, for the life of the process.
  runtime::spawn(captures.executor, token_refresh_loop(app, captures.auth, captures.vpn,
                                                       app->state<brand::BrandConfig>()->auth.vpn_group));

  // 8. One WAN-address lookup; nothing waits for it.
  runtime::spawn(captures.executor, wan_ip::wan_ip_task(captures.wan_ip_url, captures.wan_ip, captures.blocking_pool,
                                                        captures.wan_ip_trust));

  // 9. The VPN manager opens the sign-in pages the service asks for through
  // this handler, and a service error that reports the client certificate
  // revoked ends the session (the manager only hands the code over). Both
  // are set under the manager's lock, which only a runtime task may wait
  // for: the event-loop thread hands the work over and goes on. Queued on
  // the runtime before any command can reach the manager, it takes the lock
  // first.
  lib::hand_to_runtime(
      app, captures.executor,
      install_vpn_hooks(captures.vpn, make_web_auth_handler(app, *app->state<brand::BrandConfig>()),
                        [app](const std::string& code) { revocation::end_session_if_revoked(app, code); }),
      [](bool installed) {
        if (!installed) log::target(log::kRoot)->warn("[setup] VPN manager hooks not installed");
      });
  return {};
}

}  // namespace pallacor::app
