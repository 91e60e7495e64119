/*
 * Binds each command name the page can call to the function that carries it out and to the takers
 * that supply its arguments. Where a command's module wants its input as one record, an adapter
 * here builds that record from the taken arguments and the CommandEnv, then awaits the module's
 * function. The adapters of one family share a helper for the common fields and add what is theirs
 * afterwards. The table is built at first use and does not change after that, so find_command can
 * hand out pointers into it.
 */
#include "commands/command_table.h"

// g++ 12 at -O2 reports asio's coroutine-frame deallocation as mismatched
// with its allocation; both come from asio's own frame allocator.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "commands/devices/device_commands.h"
#include "commands/diagnostics/diagnostics_commands.h"
#include "commands/misc/fit_window.h"
#include "commands/misc/link_commands.h"
#include "commands/preflight/preflight.h"
#include "commands/rdp/rdp_commands.h"
#include "commands/sign_in/sign_in_commands.h"
#include "commands/state/state_commands.h"
#include "commands/update/update_commands.h"
#include "commands/vpn/vpn_commands.h"
#include "commands/web_apps/web_apps_commands.h"
#include "lib/app_identity.h"
#include "lib/ui_language.h"
#include "rdp/rdp_state.h"

namespace pallacor::commands {

namespace {

using SharedWanIp = vpn_commands::SharedWanIp;
using SharedTelemetry = vpn_commands::SharedTelemetry;

// The managed states, each under the key that names it.
const StateArg<brand::BrandConfig> kBrand{"brand"};
// These constants hold just a key and can serve many rows. The state is looked up when a call
// takes it, so one that is not managed by then rejects that call and not the building of the
// table.
const StateArg<auth::SharedAuthManager> kAuth{"auth"};
const StateArg<vpn::SharedVpnManager> kVpn{"vpn"};
const StateArg<ccd::CcdClient> kCcd{"ccd"};
const StateArg<SharedWanIp> kWanIp{"wanIp"};
const StateArg<SharedTelemetry> kTelemetry{"telemetry"};
const StateArg<pallacor::rdp::RdpShared> kRdpState{"rdpState"};

Expected<std::string> window_fit(CallingWindow window, std::uint32_t width, std::uint32_t height, const CommandEnv&) {
  // Both steps can come up empty: WindowArg leaves the window null for a label other than the main
  // one, and a window may have no geometry. Either case ends in the error below, which names the
  // label.
  auto* geometry = window.window ? window.window->geometry() : nullptr;
  if (!geometry) return unexpected("window " + window.label + " cannot be fitted here");
  if (auto fitted = fit_window(*geometry, width, height); !fitted) return unexpected(std::move(fitted).error());
  // A successful answer has to be a JSON value, so a command with nothing to tell returns the text
  // null; an empty string would not be valid JSON.
  return std::string("null");
}

// An asio awaitable does not start its body until it is awaited or spawned, and env is held by
// reference, so the environment must outlive the whole run. The states are shared pointers taken
// by value and stay alive by themselves.
boost::asio::awaitable<Expected<std::string>> preflight_run(std::shared_ptr<auth::SharedAuthManager> auth,
                                                            std::shared_ptr<vpn::SharedVpnManager> vpn,
                                                            std::shared_ptr<ccd::CcdClient> ccd,
                                                            std::shared_ptr<brand::BrandConfig> brand,
                                                            const CommandEnv& env) {
  co_await run_preflight(std::move(auth), std::move(vpn), std::move(ccd), std::move(brand), env.preflight);
  co_return std::string("null");
}

// Builds the record that the upload and save commands have in common. The complete_diagnostics
// hook runs last, so it sees the filled fields and may replace them; a field set after it would
// override the hook.
diagnostics::DiagnosticsCall diagnostics_call(std::shared_ptr<lib::AppHandle> app,
                                              std::shared_ptr<brand::BrandConfig> brand,
                                              std::shared_ptr<auth::SharedAuthManager> auth,
                                              std::shared_ptr<vpn::SharedVpnManager> vpn,
                                              std::shared_ptr<SharedWanIp> wan_ip,
                                              std::shared_ptr<SharedTelemetry> telemetry, const CommandEnv& env) {
  diagnostics::DiagnosticsCall call;
  call.brand = std::move(brand);
  // The braces fill the states by position, so their order matters. The RDP state comes from
  // try_get and not from the row: when it is not managed the record gets a null pointer and the
  // command goes on, where a StateArg would reject it. app needs no null test because AppArg has
  // already refused a call without an application.
  call.states = {std::move(auth), std::move(vpn), std::move(wan_ip), std::move(telemetry),
                 app->states().try_get<pallacor::rdp::RdpShared>()};
  call.language = lib::detect_ui_language();
  call.dialog = env.save_dialog;
  call.bundle.sources.app_version = std::string(lib::kPackageVersion);
  // The health checks probe the manifest endpoint the updater asks.
  call.bundle.update_endpoint = [complete = env.complete_update]() -> std::optional<std::string> {
    auto settings = pallacor::update::build_updater_settings();
    if (complete) complete(settings);
    // Calling front on an empty list is undefined, so no endpoints gives nullopt. With several,
    // the first one is taken.
    if (settings.endpoints.empty()) return std::nullopt;
    return settings.endpoints.front();
  };
  if (env.complete_diagnostics) env.complete_diagnostics(call);
  return call;
}

boost::asio::awaitable<Expected<std::string>> upload_diagnostics_bundle(
    std::shared_ptr<lib::AppHandle> app, std::shared_ptr<brand::BrandConfig> brand,
    std::shared_ptr<auth::SharedAuthManager> auth, std::shared_ptr<ccd::CcdClient> ccd,
    std::shared_ptr<vpn::SharedVpnManager> vpn, std::shared_ptr<SharedWanIp> wan_ip,
    std::shared_ptr<SharedTelemetry> telemetry, const CommandEnv& env) {
  auto call = diagnostics_call(std::move(app), std::move(brand), std::move(auth), std::move(vpn), std::move(wan_ip),
                               std::move(telemetry), env);
  // Set here and not in diagnostics_call because the row of the save command takes no gateway
  // client.
  call.ccd = std::move(ccd);
  co_return co_await diagnostics::upload_diagnostics_bundle(std::move(call));
}

boost::asio::awaitable<Expected<std::string>> save_diagnostics_bundle(
    std::shared_ptr<lib::AppHandle> app, std::shared_ptr<brand::BrandConfig> brand,
    std::shared_ptr<auth::SharedAuthManager> auth, std::shared_ptr<vpn::SharedVpnManager> vpn,
    std::shared_ptr<SharedWanIp> wan_ip, std::shared_ptr<SharedTelemetry> telemetry, const CommandEnv& env) {
  auto call = diagnostics_call(std::move(app), std::move(brand), std::move(auth), std::move(vpn), std::move(wan_ip),
                               std::move(telemetry), env);
  co_return co_await diagnostics::save_diagnostics_bundle(std::move(call));
}

// Common part of checking and installing. The complete_update hook edits the settings in place, so
// it has to run before the record is passed on; without a hook they stay as UpdateCall starts
// them.
update::UpdateCall update_call(std::shared_ptr<lib::AppHandle> app, std::shared_ptr<vpn::SharedVpnManager> vpn,
                               const CommandEnv& env) {
  update::UpdateCall call;
  call.app = std::move(app);
  call.vpn = std::move(vpn);
  call.blocking_pool = env.blocking_pool;
  if (env.complete_update) env.complete_update(call.settings);
  return call;
}

boost::asio::awaitable<Expected<std::string>> check_update(std::shared_ptr<lib::AppHandle> app, const CommandEnv& env) {
  // A check takes no VPN manager, so its record carries a null one; install_update supplies the
  // real one.
  auto call = update_call(std::move(app), nullptr, env);
  co_return co_await update::check_update(std::move(call));
}

boost::asio::awaitable<Expected<std::string>> install_update(std::shared_ptr<lib::AppHandle> app,
                                                             std::shared_ptr<vpn::SharedVpnManager> vpn,
                                                             const CommandEnv& env) {
  auto call = update_call(std::move(app), std::move(vpn), env);
  // Only a window has a page that shows the flow and says so.
  if (call.app->main_window()) call.applying_shown = env.applying_shown;
  co_return co_await update::install_update(std::move(call));
}

// The word reaches a waiting install_update because both use the one ApplyingShown that the
// environment holds; separate objects would never meet. Without such an object the command still
// answers null.
Expected<std::string> update_applying_shown(const CommandEnv& env) {
  if (env.applying_shown) env.applying_shown->acknowledge();
  return std::string("null");
}

// Common part of the three RDP commands. The VPN manager is left out, since listing and saving do
// not take one; rdp_open adds it to the finished record.
rdp::RdpCall rdp_call(std::shared_ptr<lib::AppHandle> app, std::shared_ptr<auth::SharedAuthManager> auth,
                      std::shared_ptr<ccd::CcdClient> ccd, std::shared_ptr<pallacor::rdp::RdpShared> rdp_state,
                      const CommandEnv& env) {
  rdp::RdpCall call;
  call.app = std::move(app);
  call.auth = std::move(auth);
  call.ccd = std::move(ccd);
  call.rdp = std::move(rdp_state);
  call.opener = env.opener;
  call.dialog = env.save_dialog;
  call.language = lib::detect_ui_language();
  return call;
}

boost::asio::awaitable<Expected<std::string>> rdp_list(std::shared_ptr<lib::AppHandle> app,
                                                       std::shared_ptr<auth::SharedAuthManager> auth,
                                                       std::shared_ptr<ccd::CcdClient> ccd,
                                                       std::shared_ptr<pallacor::rdp::RdpShared> rdp_state,
                                                       const CommandEnv& env) {
  auto call = rdp_call(std::move(app), std::move(auth), std::move(ccd), std::move(rdp_state), env);
  co_return co_await rdp::rdp_list(std::move(call));
}

// tenant and file are both strings, so exchanging them here or in the row would still compile and
// ask for the wrong file.
boost::asio::awaitable<Expected<std::string>> rdp_open(std::shared_ptr<lib::AppHandle> app, std::string tenant,
                                                       std::string file, std::shared_ptr<auth::SharedAuthManager> auth,
                                                       std::shared_ptr<ccd::CcdClient> ccd,
                                                       std::shared_ptr<vpn::SharedVpnManager> vpn,
                                                       std::shared_ptr<pallacor::rdp::RdpShared> rdp_state,
                                                       const CommandEnv& env) {
  auto call = rdp_call(std::move(app), std::move(auth), std::move(ccd), std::move(rdp_state), env);
  call.vpn = std::move(vpn);
  co_return co_await rdp::rdp_open(std::move(call), std::move(tenant), std::move(file));
}

boost::asio::awaitable<Expected<std::string>> rdp_save(std::shared_ptr<lib::AppHandle> app, std::string tenant,
                                                       std::string file, std::shared_ptr<auth::SharedAuthManager> auth,
                                                       std::shared_ptr<ccd::CcdClient> ccd,
                                                       std::shared_ptr<pallacor::rdp::RdpShared> rdp_state,
                                                       const CommandEnv& env) {
  auto call = rdp_call(std::move(app), std::move(auth), std::move(ccd), std::move(rdp_state), env);
  co_return co_await rdp::rdp_save(std::move(call), std::move(tenant), std::move(file));
}

boost::asio::awaitable<Expected<std::string>> web_apps_list(std::shared_ptr<vpn::SharedVpnManager> vpn,
                                                            const CommandEnv& env) {
  // Named, not braced inside the co_await: g++ 12 destroys such a temporary
  // twice, and every call would drop one reference of the shared opener.
  web_apps::WebAppsCall call{std::move(vpn), env.opener};
  co_return co_await web_apps::web_apps_list(std::move(call));
}

// The application handle is unused, but its place must match the AppArg in the row. Through that
// argument a call without an application is refused before this body runs.
boost::asio::awaitable<Expected<std::string>> web_app_open(std::shared_ptr<lib::AppHandle>, std::uint32_t id,
                                                           std::shared_ptr<vpn::SharedVpnManager> vpn,
                                                           const CommandEnv& env) {
  // A named variable for the reason given in web_apps_list.
  web_apps::WebAppsCall call{std::move(vpn), env.opener};
  co_return co_await web_apps::web_app_open(std::move(call), id);
}

// Arguments are passed by position, so a row lists its takers in the order of the function's
// parameters. The environment has no taker; the adapters above receive it last. Names must be
// unique, because find_command stops at the first match and a second row of the same name would
// never be reached.
std::vector<CommandRow> build_table() {
  std::vector<CommandRow> t;
  t.push_back(task("get_brand", state::get_brand, kBrand));
  t.push_back(task("get_version", state::get_version, AppArg{}));
  // The functions of this file listed under main_thread return their result directly, while those
  // listed under task return an awaitable. An adapter that has to wait for something belongs under
  // task.
  t.push_back(main_thread("get_locale", state::get_locale));
  t.push_back(main_thread("flow_snapshot", state::flow_snapshot));
  t.push_back(task("get_state", state::get_state, kAuth, kVpn));
  // A missing or null email still starts the sign-in, with no address given; a number in its place
  // is refused.
  t.push_back(task("auth_begin_login", sign_in::auth_begin_login, AppArg{}, kAuth, OptionalTextArg{"email"}));
  t.push_back(task("auth_cancel_login", sign_in::auth_cancel_login, AppArg{}, kAuth));
  t.push_back(task("auth_reopen_browser", sign_in::auth_reopen_browser, AppArg{}, kAuth, kBrand));
  t.push_back(task("preflight_run", preflight_run, kAuth, kVpn, kCcd, kBrand));
  t.push_back(task("logout", sign_in::logout, AppArg{}));
  t.push_back(task("vpn_connect", vpn_commands::vpn_connect, AppArg{}, kAuth, kVpn, kCcd, kBrand, kWanIp, kTelemetry));
  t.push_back(task("vpn_disconnect", vpn_commands::vpn_disconnect, AppArg{}, kVpn));
  t.push_back(task("vpn_auth_reopen", vpn_commands::vpn_auth_reopen, kVpn));
  t.push_back(task("get_stats", vpn_commands::get_stats, kVpn));
  t.push_back(task("get_ping", vpn_commands::get_ping, kVpn));
  t.push_back(task("vpn_crypto", vpn_commands::vpn_crypto));
  t.push_back(task("check_update", check_update, AppArg{}));
  t.push_back(task("install_update", install_update, AppArg{}, kVpn));
  t.push_back(main_thread("update_applying_shown", update_applying_shown));
  // Unlike the save row below, this one has kCcd between kAuth and kVpn, as the parameters of its
  // adapter do.
  t.push_back(task("upload_diagnostics_bundle", upload_diagnostics_bundle, AppArg{}, kBrand, kAuth, kCcd, kVpn, kWanIp,
                   kTelemetry));
  t.push_back(
      task("save_diagnostics_bundle", save_diagnostics_bundle, AppArg{}, kBrand, kAuth, kVpn, kWanIp, kTelemetry));
  t.push_back(task("devices_list", devices::devices_list, kAuth, kCcd));
  // The slug is taken before the states, so a call that lacks it is told about the missing key
  // even when a state is not managed either.
  t.push_back(task("device_remove", devices::device_remove, TextArg{"slug"}, kAuth, kCcd));
  t.push_back(task("device_info", devices::device_info));
  t.push_back(task("rdp_list", rdp_list, AppArg{}, kAuth, kCcd, kRdpState));
  t.push_back(task("rdp_open", rdp_open, AppArg{}, TextArg{"tenant"}, TextArg{"file"}, kAuth, kCcd, kVpn, kRdpState));
  t.push_back(task("rdp_save", rdp_save, AppArg{}, TextArg{"tenant"}, TextArg{"file"}, kAuth, kCcd, kRdpState));
  t.push_back(task("web_apps_list", web_apps_list, kVpn));
  // An id of 7 is accepted, the text "7" is not.
  t.push_back(task("web_app_open", web_app_open, AppArg{}, U32Arg{"id"}, kVpn));
  t.push_back(task("open_imprint", links::open_imprint, AppArg{}, kBrand));
  t.push_back(task("open_privacy", links::open_privacy, AppArg{}, kBrand));
  t.push_back(task("open_account", links::open_account, AppArg{}, kBrand));
  t.push_back(task("open_support", links::open_support, AppArg{}, kBrand, TextArg{"kind"}));
  t.push_back(task("open_licenses", links::open_licenses, AppArg{}));
  // With a width of 800 and no height, the window and the width are taken, the height fails, and
  // window_fit is not entered.
  t.push_back(main_thread("window_fit", window_fit, WindowArg{}, U32Arg{"width"}, U32Arg{"height"}));
  return t;
}

}  // namespace

std::span<const CommandRow> command_table() {
  // The language lets one thread build a local static while others wait, so first calls may come
  // at the same time. It must be static because the returned span does not own the rows.
  static const std::vector<CommandRow> table = build_table();
  return table;
}

// The comparison is exact, so "Get_state" finds nothing and gives null. A found row lies in the
// static table, and its pointer stays valid as long as the table does.
const CommandRow* find_command(std::string_view name) {
  for (const auto& row : command_table())
    if (row.name == name) return &row;
  return nullptr;
}

}  // namespace pallacor::commands
