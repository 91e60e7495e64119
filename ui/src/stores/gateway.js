// The interface's one copy of the core's state. It follows the core's six
// events, asks for the flows once at start, routes the page when the screen
// or the user changes and hosts the connection policies.
import { defineStore } from 'pinia'
import { reactive, ref } from 'vue'
import { currentGateway } from '../facade.js'
import { routeForState, redirectForError } from '../router/routeRules.js'
import { createReconnectPolicy } from '../policies/reconnect.js'
import { createAutoConnectGate } from '../policies/autoConnect.js'
import { createSessionTracker } from '../policies/sessionTracker.js'
import { createWorkplaceAutoOpen } from '../policies/workplaceAutoOpen.js'
import { isReauthFailure } from '../policies/errorChecks.js'
import { DEVICE_REMOVED_KEY, HAS_LOGGED_OUT_KEY, removeItem, writeItem } from '../storage.js'
import { openAutoWorkplace } from './workplaceList.js'

const NO_FACADE = { ok: false, error: 'command facade missing' }
const has = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key)
const nowSeconds = () => Math.floor(Date.now() / 1000)

export const useGatewayStore = defineStore('gateway', () => {
  const state = reactive({ screen: 'login', user: null, error: null })
  const updaterStartup = reactive({ pending: false })
  const auth = ref({ state: 'logged_out' })
  const vpn = ref({ state: 'disconnected' })
  const session = ref(null)
  const reauthFailure = ref(null)
  const autoConnecting = ref(false)
  const sessionEndedAt = ref(null)
  const preflight = ref({ state: 'idle' })
  const update = ref({ state: 'idle' })
  const network = ref({ wanIp: null, latencyMs: null, updatedAt: 0 })

  let router = null
  let navigationTarget = null
  let stateCall = null

  const command = (name, ...args) => {
    const g = currentGateway()
    return g ? g[name](...args) : Promise.resolve(NO_FACADE)
  }

  const reconnect = createReconnectPolicy({
    disconnect: () => command('vpnDisconnect'),
    connect: () => command('vpnConnect'),
    setError: (text) => { state.error = text },
    schedule: (fn, delayMs) => setTimeout(fn, delayMs),
  })
  const gate = createAutoConnectGate()
  const tracker = createSessionTracker()
  const autoOpen = createWorkplaceAutoOpen()

  function route() {
    if (!router) return
    if (router.currentRoute.value.path === '/support') return // never left automatically
    const target = routeForState(state, vpn.value.state)
    if ((navigationTarget ?? router.currentRoute.value.path) === target) return
    navigationTarget = target
    const settle = () => {
      if (navigationTarget === target) navigationTarget = null
    }
    Promise.resolve(router.replace(target)).then(settle, settle)
  }

  function redirectOnError(text) {
    const to = redirectForError(text)
    if (to && router) router.push(to).catch(() => {})
  }

  function applyStateChange(payload) {
    if (payload === null || typeof payload !== 'object') return
    const hasScreen = has(payload, 'screen')
    const hasUser = has(payload, 'user')
    if (hasScreen) state.screen = payload.screen
    if (hasUser) state.user = payload.user
    if (has(payload, 'error')) state.error = payload.error
    const error = has(payload, 'error') ? payload.error : null
    if (error && isReauthFailure(error)) reauthFailure.value = error
    if (hasScreen || hasUser) route()
    if (error) redirectOnError(error)
  }

  function takeVpn(flow) {
    vpn.value = flow
    session.value = tracker.next(flow, nowSeconds())
    sessionEndedAt.value = tracker.endedAt()
  }

  function onFlowAuth(flow) {
    auth.value = flow
    if (flow?.state === 'logged_out') {
      reconnect.userStopped()
      autoOpen.cancel()
    }
    gate.onAuth(flow)
    autoConnecting.value = gate.pending
  }

  function onFlowVpn(flow) {
    takeVpn(flow)
    if (flow?.state === 'error' && isReauthFailure(flow.message)) reauthFailure.value = flow.message
    else if (flow?.state === 'connected') reauthFailure.value = null
    reconnect.onTransition(flow)
    if (autoOpen.onVpn(flow)) openAutoWorkplace()
    gate.onVpn(flow)
    autoConnecting.value = gate.pending
  }

  function onFlowPreflight(flow) {
    preflight.value = flow
    if (gate.onPreflight(flow, vpn.value)) autoConnect()
    autoConnecting.value = gate.pending
  }

  async function autoConnect() {
    state.error = null
    const r = vpn.value.state === 'error' ? await vpnReconnect() : await vpnConnect()
    if (!r.ok) {
      cancelAutoConnect()
      setError(r.error)
    }
  }

  // A live event that arrived before the snapshot is newer than it, so each
  // flow is taken only while the store still holds its initial value.
  function mergeSnapshot(snap) {
    if (!snap || typeof snap !== 'object') return
    if (snap.auth) {
      if (auth.value.state === 'logged_out') auth.value = snap.auth
      else console.debug('[gateway] flowSnapshot ignored for auth — live event already updated')
    }
    if (snap.vpn && vpn.value.state === 'disconnected') {
      takeVpn(snap.vpn)
      if (['connected', 'interrupted', 'auth_required'].includes(snap.vpn.state)) reconnect.onTransition(snap.vpn)
    }
    if (snap.preflight && preflight.value.state === 'idle') preflight.value = snap.preflight
    if (snap.update && update.value.state === 'idle') update.value = snap.update
  }

  function setRouter(r) {
    router = r
    route()
  }

  function setStartupUpdateCheckPending(flag) {
    updaterStartup.pending = flag
  }

  function setError(text) {
    state.error = text
    if (text) redirectOnError(text)
  }

  // deviceRemoved: the sign-out follows the removal of this device, which
  // the sign-in screen then names.
  function logout({ deviceRemoved = false } = {}) {
    reconnect.userStopped()
    autoOpen.cancel()
    cancelAutoConnect()
    reauthFailure.value = null
    // The user's own sign-out must not be followed at once by an automatic
    // sign-in with the remembered address.
    writeItem('sessionStorage', HAS_LOGGED_OUT_KEY, 'true')
    if (deviceRemoved === true) writeItem('sessionStorage', DEVICE_REMOVED_KEY, 'true')
    else removeItem('sessionStorage', DEVICE_REMOVED_KEY)
    return command('logout')
  }

  const beginLogin = (email) => command('authBeginLogin', email)
  const cancelAuthLogin = () => command('authCancelLogin')
  const preflightRun = () => command('preflightRun')

  function syncState() {
    const g = currentGateway()
    if (!g) return Promise.resolve()
    if (stateCall) return stateCall
    stateCall = g.getState().then((r) => {
      stateCall = null
      if (r.ok) applyStateChange(r.data)
    })
    return stateCall
  }

  function vpnConnect() {
    reconnect.userStopped()
    reauthFailure.value = null
    autoOpen.arm()
    return command('vpnConnect')
  }

  function vpnDisconnect() {
    reconnect.userStopped()
    autoOpen.cancel()
    return command('vpnDisconnect')
  }

  async function vpnReconnect() {
    state.error = null
    const r = await vpnDisconnect()
    return r.ok ? vpnConnect() : r
  }

  function cancelAutoConnect() {
    gate.cancel()
    autoConnecting.value = gate.pending
  }

  const getStats = () => command('getStats')
  const getPing = () => command('getPing')
  const checkUpdate = () => command('checkUpdate')
  const installUpdate = () => command('installUpdate')
  const applyingShown = () => command('updateApplyingShown')

  // Creation: subscribe to the six events, then fetch the flows once.
  const g = currentGateway()
  if (!g) {
    console.warn('[gateway] command facade missing — the page runs outside the application')
  } else {
    g.onStateChange(applyStateChange)
    g.onFlowAuth(onFlowAuth)
    g.onFlowVpn(onFlowVpn)
    g.onFlowPreflight(onFlowPreflight)
    g.onFlowUpdate((flow) => { update.value = flow })
    g.onNetworkTelemetry((t) => { network.value = t })
    g.flowSnapshot().then((r) => {
      if (!r.ok) return
      try {
        mergeSnapshot(r.data)
      } catch (e) {
        console.warn('[gateway] flowSnapshot failed:', e)
      }
    })
  }

  return {
    state, updaterStartup, auth, vpn, session, reauthFailure, autoConnecting, sessionEndedAt,
    preflight, update, network,
    setRouter, setStartupUpdateCheckPending, setError, logout, beginLogin, cancelAuthLogin,
    preflightRun, syncState, vpnConnect, vpnDisconnect, vpnReconnect, cancelAutoConnect,
    getStats, getPing, checkUpdate, installUpdate, applyingShown,
  }
})
