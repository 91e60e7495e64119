import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory } from 'vue-router'
import { createGateway } from '../../src/gateway.js'
import { createAppRouter } from '../../src/router/index.js'
import { useGatewayStore } from '../../src/stores/gateway.js'
import { resetWorkplaceList } from '../../src/stores/workplaceList.js'
import { createFakeBridge, fail, flush } from './fakeBridge.js'

const user = { sub: 'u1', name: 'Ada', email: 'ada@example.org', groups: [], rdpservers: [], sshservers: [] }
const connected = { state: 'connected', since: 100, server: 'vpn1', vpnIp: '10.0.0.2', gateway: null }
// A navigation loads the target screen's component the first time; on a
// machine shared by several builds that can take seconds.
const NAVIGATION = { timeout: 15000 }
const EVENTS = ['gateway:state-change', 'flow:auth', 'flow:vpn', 'flow:preflight', 'flow:update', 'network:telemetry']

let bridge
function setup(answers = {}, { snapshot } = {}) {
  bridge = createFakeBridge({
    answers: {
      flow_snapshot: snapshot ?? new Promise(() => {}), // never answers unless given
      vpn_connect: null,
      vpn_disconnect: null,
      logout: null,
      ...answers,
    },
  })
  globalThis.gateway = createGateway(bridge).gateway
  setActivePinia(createPinia())
  const store = useGatewayStore()
  const history = createMemoryHistory()
  const router = createAppRouter(() => store, history)
  return { store, router, history }
}
const settle = async () => { for (let i = 0; i < 5; i++) await flush() }
const commands = () => bridge.calls.map(([c]) => c)

beforeEach(() => { sessionStorage.clear(); localStorage.clear(); resetWorkplaceList() })
afterEach(() => { delete globalThis.gateway; vi.useRealTimers() })

describe('store creation', () => {
  it('subscribes to the six events in order, then asks for the snapshot', async () => {
    setup()
    await settle()
    expect(bridge.listenOrder).toEqual(EVENTS)
    expect(commands()).toEqual(['flow_snapshot'])
  })

  it('stays at its initial values without the facade', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    setActivePinia(createPinia())
    const store = useGatewayStore()
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('[gateway] command facade missing'))
    expect(store.state).toEqual({ screen: 'login', user: null, error: null })
    expect(store.vpn).toEqual({ state: 'disconnected' })
    warn.mockRestore()
  })
})

describe('snapshot merge', () => {
  it('takes each flow only while it is still initial', async () => {
    let answer
    const snapshot = new Promise((r) => { answer = r })
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {})
    const { store } = setup({}, { snapshot })
    await settle()
    bridge.emit('flow:auth', { state: 'authenticating', auth_url: 'x', port: 1 })
    bridge.emit('flow:update', { state: 'checking' })
    answer({
      auth: { state: 'authenticated', email: 'old@example.org', acr: null, expires_at: 1 },
      vpn: connected,
      preflight: { state: 'ready', checks: [] },
      update: { state: 'available', version: '9', notes: '' },
    })
    await settle()
    expect(store.auth.state).toBe('authenticating')
    expect(debug).toHaveBeenCalledWith('[gateway] flowSnapshot ignored for auth — live event already updated')
    expect(store.update.state).toBe('checking')
    expect(store.vpn).toEqual(connected)
    expect(store.session).toMatchObject({ phase: 'connected', since: 100 })
    expect(store.preflight.state).toBe('ready')
    debug.mockRestore()
  })

  it('arms the reconnect policy from a connected snapshot', async () => {
    vi.useFakeTimers()
    const { store } = setup({}, { snapshot: { auth: { state: 'logged_out' }, vpn: connected, preflight: { state: 'idle' }, update: { state: 'idle' } } })
    await vi.advanceTimersByTimeAsync(0)
    bridge.emit('flow:vpn', { state: 'error', message: 'vpn.service_lost' })
    expect(store.state.error).toBe('app.recovering')
    await vi.advanceTimersByTimeAsync(2000)
    expect(commands()).toEqual(['flow_snapshot', 'vpn_disconnect', 'vpn_connect'])
  })

  it('logs a merge that throws', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const bad = { get auth() { throw new Error('bad snapshot') } }
    setup({}, { snapshot: bad })
    await settle()
    expect(warn).toHaveBeenCalledWith('[gateway] flowSnapshot failed:', expect.any(Error))
    warn.mockRestore()
  })
})

describe('routing', () => {
  it('replaces the route when screen or user change, and pushes for the device limit', async () => {
    const { store, router, history } = setup()
    await router.push('/login')
    store.setRouter(router)
    await settle()
    const start = history.location
    expect(start).toBe('/login')
    bridge.emit('gateway:state-change', { screen: 'preflight', user })
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/preflight'), NAVIGATION)
    // replace: going back leaves the app's history instead of returning to /login
    bridge.emit('gateway:state-change', { error: 'ccd.cert_refused: device_limit' })
    expect(store.state.error).toBe('ccd.cert_refused: device_limit')
    await vi.waitFor(() => expect(router.currentRoute.value.fullPath).toBe('/support?focus=devices'), NAVIGATION)
    router.back()
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/preflight'), NAVIGATION)
  })

  it('never leaves /support automatically', async () => {
    const { store, router } = setup()
    await router.push('/support')
    const replace = vi.spyOn(router, 'replace')
    store.setRouter(router)
    bridge.emit('gateway:state-change', { screen: 'dashboard', user })
    bridge.emit('flow:vpn', connected)
    await settle()
    expect(router.currentRoute.value.path).toBe('/support')
    expect(replace).not.toHaveBeenCalled()
    expect(store.state.screen).toBe('dashboard')
  })

  it('routes state changes that came before the router once it is set', async () => {
    const { store, router } = setup()
    await settle()
    bridge.emit('gateway:state-change', { screen: 'preflight', user })
    store.setRouter(router)
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/preflight'), NAVIGATION)
  })

  it('counts present keys, null included, and ignores the updater payload', async () => {
    const { store } = setup()
    await settle()
    bridge.emit('gateway:state-change', { screen: 'preflight', user, error: 'vpn.reauth_denied: no' })
    expect(store.reauthFailure).toBe('vpn.reauth_denied: no')
    bridge.emit('gateway:state-change', { updateProgress: { state: 'downloading', percent: 5 } })
    expect(store.state).toMatchObject({ screen: 'preflight', user, error: 'vpn.reauth_denied: no' })
    bridge.emit('gateway:state-change', { user: null, error: null })
    expect(store.state).toEqual({ screen: 'preflight', user: null, error: null })
  })

  it('setError sends the device limit to support too', async () => {
    const { store, router } = setup()
    store.setRouter(router)
    await settle()
    store.setError('ccd.device_limit')
    await vi.waitFor(() => expect(router.currentRoute.value.fullPath).toBe('/support?focus=devices'), NAVIGATION)
  })
})

describe('actions', () => {
  it('shares one get_state among concurrent callers and routes its answer', async () => {
    let answer
    const { store, router } = setup({ get_state: () => new Promise((r) => { answer = r }) })
    await router.push('/preflight').catch(() => {})
    store.setRouter(router)
    await settle()
    const a = store.syncState()
    const b = store.syncState()
    answer({ screen: 'login', user: null })
    await a
    expect(commands().filter((c) => c === 'get_state')).toHaveLength(1)
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/login'), NAVIGATION)
    store.syncState()
    expect(commands().filter((c) => c === 'get_state')).toHaveLength(2)
  })

  it('leaves the state alone when get_state fails', async () => {
    const { store } = setup({ get_state: fail('auth.not_authenticated') })
    await store.syncState()
    expect(store.state).toEqual({ screen: 'login', user: null, error: null })
  })

  it('marks the user\'s own sign-out in session storage, and whether it followed the removal of this device', async () => {
    const { store } = setup()
    const r = await store.logout()
    expect(r).toEqual({ ok: true, data: null })
    expect(sessionStorage.getItem('zelvo-has-logged-out')).toBe('true')
    expect(sessionStorage.getItem('zelvo-device-removed')).toBeNull()
    expect(commands()).toContain('logout')
    await store.logout({ deviceRemoved: true })
    expect(sessionStorage.getItem('zelvo-device-removed')).toBe('true')
    // A later sign-out of its own is not one for a removed device.
    await store.logout()
    expect(sessionStorage.getItem('zelvo-device-removed')).toBeNull()
    expect(sessionStorage.getItem('zelvo-has-logged-out')).toBe('true')
  })

  it('reconnects by disconnecting first and stops on a failed disconnect', async () => {
    const { store } = setup({ vpn_disconnect: fail('vpn.disconnect_failed') })
    store.setError('vpn.error')
    const r = await store.vpnReconnect()
    expect(r).toEqual({ ok: false, error: 'vpn.disconnect_failed' })
    expect(store.state.error).toBeNull()
    expect(commands()).not.toContain('vpn_connect')
  })

  it('connects once after a fresh sign-in and a preflight run, and shows a failed connect', async () => {
    const { store } = setup({ vpn_connect: fail('ccd.unreachable') })
    await settle()
    bridge.emit('flow:auth', { state: 'authenticating', auth_url: 'x', port: 1 })
    bridge.emit('flow:auth', { state: 'authenticated', email: 'ada@example.org', acr: null, expires_at: 1 })
    expect(store.autoConnecting).toBe(true)
    bridge.emit('flow:preflight', { state: 'running', phase: 'auth', completed: 0, total: 5 })
    bridge.emit('flow:preflight', { state: 'ready', checks: [] })
    await settle()
    expect(commands().filter((c) => c === 'vpn_connect')).toHaveLength(1)
    expect(store.autoConnecting).toBe(false)
    expect(store.state.error).toBe('ccd.unreachable')
  })

  it('disarms the policies when the auth flow signs out', async () => {
    vi.useFakeTimers()
    const { store } = setup()
    await vi.advanceTimersByTimeAsync(0)
    bridge.emit('flow:vpn', connected)
    bridge.emit('flow:auth', { state: 'logged_out' })
    bridge.emit('flow:vpn', { state: 'disconnected' })
    await vi.advanceTimersByTimeAsync(30000)
    expect(commands()).toEqual(['flow_snapshot'])
    expect(store.sessionEndedAt).not.toBeNull()
  })

  it('opens the chosen workplace after the user\'s connect reaches connected', async () => {
    localStorage.setItem('rdp.autoOpen:ada@example.org', 't1/a.rdp')
    const { bindWorkplaceAccount } = await import('../../src/stores/workplaceList.js')
    const { store } = setup({
      rdp_list: { available: true, tenants: ['t1'], files: [{ tenant: 't1', file: 'a.rdp', name: 'A' }] },
      rdp_open: null,
    })
    bindWorkplaceAccount(' Ada@Example.org ')
    await settle()
    await store.vpnConnect()
    bridge.emit('flow:vpn', { state: 'connecting', step: 'resolving' })
    bridge.emit('flow:vpn', connected)
    await settle()
    expect(bridge.calls.filter(([c]) => c === 'rdp_open')).toEqual([['rdp_open', { tenant: 't1', file: 'a.rdp' }]])
    bridge.emit('flow:vpn', { state: 'interrupted', ...connected, interruptedAt: 150 })
    bridge.emit('flow:vpn', connected)
    await settle()
    expect(bridge.calls.filter(([c]) => c === 'rdp_open')).toHaveLength(1)
  })

  it('arms the workplace auto-open through the gate\'s connect too, and an automatic reconnect does not', async () => {
    vi.useFakeTimers()
    localStorage.setItem('rdp.autoOpen:ada@example.org', 't1/a.rdp')
    const { bindWorkplaceAccount } = await import('../../src/stores/workplaceList.js')
    const { store } = setup({
      rdp_list: { available: true, tenants: ['t1'], files: [{ tenant: 't1', file: 'a.rdp', name: 'A' }] },
      rdp_open: null,
    })
    bindWorkplaceAccount('ada@example.org')
    await vi.advanceTimersByTimeAsync(0)
    bridge.emit('flow:auth', { state: 'authenticating', auth_url: 'x', port: 1 })
    bridge.emit('flow:auth', { state: 'authenticated', email: 'ada@example.org', acr: null, expires_at: 1 })
    bridge.emit('flow:preflight', { state: 'running', phase: 'auth', completed: 0, total: 5 })
    bridge.emit('flow:preflight', { state: 'ready', checks: [] })
    await vi.advanceTimersByTimeAsync(0)
    bridge.emit('flow:vpn', { state: 'connecting', step: 'resolving' })
    expect(store.autoConnecting).toBe(false)
    bridge.emit('flow:vpn', connected)
    await vi.advanceTimersByTimeAsync(0)
    const opens = () => bridge.calls.filter(([c]) => c === 'rdp_open').length
    expect(opens()).toBe(1)
    // lost and rebuilt by the reconnect policy: no second open
    bridge.emit('flow:vpn', { state: 'error', message: 'vpn.service_lost' })
    await vi.advanceTimersByTimeAsync(2000)
    bridge.emit('flow:vpn', connected)
    await vi.advanceTimersByTimeAsync(4000)
    expect(commands().filter((c) => c === 'vpn_connect')).toHaveLength(2)
    expect(opens()).toBe(1)
  })

  it('keeps the reauth failure from a flow error until connected', async () => {
    const { store } = setup()
    await settle()
    bridge.emit('flow:vpn', { state: 'error', message: 'vpn.reauth_timeout' })
    expect(store.reauthFailure).toBe('vpn.reauth_timeout')
    bridge.emit('flow:vpn', { state: 'disconnected' })
    expect(store.reauthFailure).toBe('vpn.reauth_timeout')
    bridge.emit('flow:vpn', connected)
    expect(store.reauthFailure).toBeNull()
  })
})
