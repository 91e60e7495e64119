// Which screen belongs to the core's announced state, and where an error
// sends the user.
import { errorCodeOf } from '../errors.js'

const VPN_ON_DASHBOARD = new Set(['connected', 'interrupted', 'auth_required'])

export function routeForState(state, vpnState) {
  if (!state?.user) return '/login'
  if (state.screen === 'disconnecting') return '/disconnecting'
  if (state.screen === 'dashboard' || VPN_ON_DASHBOARD.has(vpnState)) return '/dashboard'
  return '/preflight'
}

export function redirectForError(text) {
  if (!text) return null
  return errorCodeOf(text) === 'ccd.device_limit' ? { path: '/support', query: { focus: 'devices' } } : null
}

// The guard. `store` gives state, vpn and session. Answers true to let the
// navigation pass, or the path to go to instead.
export function guardTarget(to, store) {
  const meta = to.meta ?? {}
  if (meta.noAuth) return true
  const signedIn = Boolean(store.state.user)
  let target = true
  if (to.path === '/login' && signedIn) target = routeForState(store.state, store.vpn.state)
  else if (meta.requiresAuth && !signedIn) target = '/login'
  else if (meta.requiresVpn && !store.session && store.vpn.state !== 'reconnecting') {
    target = routeForState(store.state, store.vpn.state)
  }
  // The route for state can be the target itself (core screen "dashboard"
  // without a session): redirecting there again would loop forever, so the
  // navigation passes and the dashboard shows its no-session card.
  return target === to.path ? true : target
}
