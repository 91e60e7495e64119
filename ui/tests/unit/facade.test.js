import { describe, it, expect, vi } from 'vitest'
import { createGateway } from '../../src/gateway.js'
import { createFakeBridge, fail, flush } from './fakeBridge.js'

const COMMANDS = [
  ['flowSnapshot', [], ['flow_snapshot']],
  ['authCancelLogin', [], ['auth_cancel_login']],
  ['authReopenBrowser', [], ['auth_reopen_browser']],
  ['preflightRun', [], ['preflight_run']],
  ['logout', [], ['logout']],
  ['vpnConnect', [], ['vpn_connect']],
  ['vpnDisconnect', [], ['vpn_disconnect']],
  ['getStats', [], ['get_stats']],
  ['getPing', [], ['get_ping']],
  ['vpnCrypto', [], ['vpn_crypto']],
  ['vpnAuthReopen', [], ['vpn_auth_reopen']],
  ['checkUpdate', [], ['check_update']],
  ['installUpdate', [], ['install_update']],
  ['updateApplyingShown', [], ['update_applying_shown']],
  ['getState', [], ['get_state']],
  ['uploadDiagnosticsBundle', [], ['upload_diagnostics_bundle']],
  ['saveDiagnosticsBundle', [], ['save_diagnostics_bundle']],
  ['listDevices', [], ['devices_list']],
  ['removeDevice', ['abc'], ['device_remove', { slug: 'abc' }]],
  ['deviceInfo', [], ['device_info']],
  ['rdpList', [], ['rdp_list']],
  ['rdpOpen', ['t1', 'a.rdp'], ['rdp_open', { tenant: 't1', file: 'a.rdp' }]],
  ['rdpSave', ['t1', 'a.rdp'], ['rdp_save', { tenant: 't1', file: 'a.rdp' }]],
  ['webAppsList', [], ['web_apps_list']],
  ['webAppOpen', ['wiki'], ['web_app_open', { id: 'wiki' }]],
  ['openImprint', [], ['open_imprint']],
  ['openPrivacy', [], ['open_privacy']],
  ['openAccount', [], ['open_account']],
  ['openSupport', ['phone'], ['open_support', { kind: 'phone' }]],
  ['openLicenses', [], ['open_licenses']],
  ['fitWindow', [448, 700], ['window_fit', { width: 448, height: 700 }]],
  ['authBeginLogin', ['  ada@example.org '], ['auth_begin_login', { email: 'ada@example.org' }]],
  ['authBeginLogin', ['   '], ['auth_begin_login']],
  ['authBeginLogin', [undefined], ['auth_begin_login']],
]

describe('command facade', () => {
  it('sends each command with the argument shape the core expects', async () => {
    const answers = Object.fromEntries(COMMANDS.map(([, , [cmd]]) => [cmd, { from: cmd }]))
    const bridge = createFakeBridge({ answers })
    const { gateway } = createGateway(bridge)
    for (const [member, args, sent] of COMMANDS) {
      bridge.calls.length = 0
      const r = await gateway[member](...args)
      expect(bridge.calls, member).toEqual([sent])
      expect(r, member).toEqual({ ok: true, data: { from: sent[0] } })
    }
  })

  it('resolves every failure as a CommandResult and never rejects', async () => {
    const bridge = createFakeBridge({
      answers: {
        vpn_connect: fail('vpn.connect_timeout'),
        vpn_disconnect: fail('vpn.disconnect_failed: pipe closed: broken'),
        get_stats: fail(new Error('boom')),
        get_ping: () => { throw new TypeError('sync throw') },
        logout: fail({ message: 'object error' }),
        window_fit: undefined,
      },
    })
    const { gateway } = createGateway(bridge)
    expect(await gateway.vpnConnect()).toEqual({ ok: false, error: 'vpn.connect_timeout' })
    expect(await gateway.vpnDisconnect()).toEqual({ ok: false, error: 'vpn.disconnect_failed: pipe closed: broken' })
    expect(await gateway.getStats()).toEqual({ ok: false, error: 'boom' })
    expect(await gateway.getPing()).toEqual({ ok: false, error: 'sync throw' })
    expect(await gateway.logout()).toEqual({ ok: false, error: 'object error' })
    expect(await gateway.fitWindow(1, 2)).toEqual({ ok: false, error: 'unknown command window_fit' })
    const throwing = createGateway({ invoke() { throw new Error('no bridge') }, listen() {} }).gateway
    expect(await throwing.vpnConnect()).toEqual({ ok: false, error: 'no bridge' })
  })

  it('answers null data for a command without a result', async () => {
    const { gateway } = createGateway(createFakeBridge({ answers: { open_imprint: () => undefined } }))
    expect(await gateway.openImprint()).toEqual({ ok: true, data: null })
  })

  it('fetches brand, version and locale in order, with fallbacks for failures', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const bridge = createFakeBridge({
      answers: { get_brand: { product: { name: 'Acme' } }, get_version: fail('app.no_version'), get_locale: 'en' },
    })
    const { gateway, initGateway } = createGateway(bridge)
    expect([gateway.brandData, gateway.appVersion, gateway.locale]).toEqual([null, '', null])
    await initGateway()
    expect(bridge.calls).toEqual([['get_brand'], ['get_version'], ['get_locale']])
    expect([gateway.brandData, gateway.appVersion, gateway.locale]).toEqual([{ product: { name: 'Acme' } }, '', 'en'])
    expect(warn).toHaveBeenCalledWith('[gateway] get_version failed:', 'app.no_version')
    warn.mockRestore()
  })

  it('delivers the payload alone and stops after unsubscribing', async () => {
    const bridge = createFakeBridge()
    const { gateway } = createGateway(bridge)
    const seen = []
    const off = gateway.onFlowVpn((p) => seen.push(p))
    await flush()
    bridge.emit('flow:vpn', { state: 'connecting' })
    off()
    bridge.emit('flow:vpn', { state: 'connected' })
    expect(seen).toEqual([{ state: 'connecting' }])
    expect(bridge.listenerCount('flow:vpn')).toBe(0)
  })

  it('honours an unsubscribe that comes before the host acknowledged', async () => {
    const bridge = createFakeBridge({ holdAcks: true })
    const { gateway } = createGateway(bridge)
    const seen = []
    const off = gateway.onStateChange((p) => seen.push(p))
    off()
    await flush()
    bridge.releaseAcks()
    await flush()
    bridge.emit('gateway:state-change', { screen: 'dashboard' })
    expect(seen).toEqual([])
    expect(bridge.listenerCount('gateway:state-change')).toBe(0)
  })

  it('warns about a refused subscription, naming event and error', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const bridge = createFakeBridge({ refuse: ['network:telemetry'] })
    const { gateway } = createGateway(bridge)
    const handler = vi.fn()
    expect(typeof gateway.onNetworkTelemetry(handler)).toBe('function')
    await flush()
    expect(warn).toHaveBeenCalledWith('[gateway] subscribe to network:telemetry refused:', 'event.listen not allowed')
    bridge.emit('network:telemetry', {})
    expect(handler).not.toHaveBeenCalled()
    warn.mockRestore()
  })
})
