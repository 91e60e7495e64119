// The command facade: the one way the interface reaches the core. Every
// command member resolves to a CommandResult ({ok: true, data} or
// {ok: false, error}) and never rejects, so no caller needs try/catch.

function errorText(e) {
  if (typeof e === 'string') return e
  if (e instanceof Error) return e.message
  if (e && typeof e.message === 'string') return e.message
  try {
    return JSON.stringify(e) ?? String(e)
  } catch {
    return String(e)
  }
}

export function createGateway(bridge) {
  const values = { brandData: null, appVersion: '', locale: null }

  async function call(cmd, args) {
    try {
      const data = args === undefined ? await bridge.invoke(cmd) : await bridge.invoke(cmd, args)
      return { ok: true, data: data === undefined ? null : data }
    } catch (e) {
      return { ok: false, error: errorText(e) }
    }
  }

  // Asks the host for the event and returns at once. An unsubscribe that
  // comes before the host's acknowledgement is honoured when it arrives, so
  // a screen that went away never gets a late payload.
  function subscribe(event, handler) {
    let cancelled = false
    let unlisten = null
    Promise.resolve()
      .then(() => bridge.listen(event, (message) => {
        if (!cancelled) handler(message?.payload)
      }))
      .then(
        (fn) => {
          unlisten = typeof fn === 'function' ? fn : () => {}
          if (cancelled) unlisten()
        },
        (e) => console.warn(`[gateway] subscribe to ${event} refused:`, errorText(e)),
      )
    return () => {
      if (cancelled) return
      cancelled = true
      if (unlisten) unlisten()
    }
  }

  async function initGateway() {
    const fetches = [
      ['get_brand', 'brandData'],
      ['get_version', 'appVersion'],
      ['get_locale', 'locale'],
    ]
    for (const [cmd, name] of fetches) {
      const r = await call(cmd)
      if (r.ok) values[name] = r.data
      else console.warn(`[gateway] ${cmd} failed:`, r.error)
    }
  }

  const on = (event) => (handler) => subscribe(event, handler)

  const gateway = {
    get brandData() { return values.brandData },
    get appVersion() { return values.appVersion },
    get locale() { return values.locale },
    onStateChange: on('gateway:state-change'),
    onFlowAuth: on('flow:auth'),
    flowSnapshot: () => call('flow_snapshot'),
    authBeginLogin: (email) => {
      const trimmed = typeof email === 'string' ? email.trim() : ''
      return trimmed === '' ? call('auth_begin_login') : call('auth_begin_login', { email: trimmed })
    },
    authCancelLogin: () => call('auth_cancel_login'),
    authReopenBrowser: () => call('auth_reopen_browser'),
    onFlowVpn: on('flow:vpn'),
    onFlowPreflight: on('flow:preflight'),
    onFlowUpdate: on('flow:update'),
    onNetworkTelemetry: on('network:telemetry'),
    preflightRun: () => call('preflight_run'),
    logout: () => call('logout'),
    vpnConnect: () => call('vpn_connect'),
    vpnDisconnect: () => call('vpn_disconnect'),
    getStats: () => call('get_stats'),
    getPing: () => call('get_ping'),
    vpnCrypto: () => call('vpn_crypto'),
    vpnAuthReopen: () => call('vpn_auth_reopen'),
    checkUpdate: () => call('check_update'),
    installUpdate: () => call('install_update'),
    updateApplyingShown: () => call('update_applying_shown'),
    getState: () => call('get_state'),
    uploadDiagnosticsBundle: () => call('upload_diagnostics_bundle'),
    saveDiagnosticsBundle: () => call('save_diagnostics_bundle'),
    listDevices: () => call('devices_list'),
    removeDevice: (slug) => call('device_remove', { slug }),
    deviceInfo: () => call('device_info'),
    rdpList: () => call('rdp_list'),
    rdpOpen: (tenant, file) => call('rdp_open', { tenant, file }),
    rdpSave: (tenant, file) => call('rdp_save', { tenant, file }),
    webAppsList: () => call('web_apps_list'),
    webAppOpen: (id) => call('web_app_open', { id }),
    openImprint: () => call('open_imprint'),
    openPrivacy: () => call('open_privacy'),
    openAccount: () => call('open_account'),
    openSupport: (kind) => call('open_support', { kind }),
    openLicenses: () => call('open_licenses'),
    fitWindow: (width, height) => call('window_fit', { width, height }),
  }
  return { gateway, subscribe, initGateway }
}
