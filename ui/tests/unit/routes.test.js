import { describe, it, expect } from 'vitest'
import { createMemoryHistory } from 'vue-router'
import { routeForState, redirectForError, guardTarget } from '../../src/router/routeRules.js'
import { createAppRouter, routes } from '../../src/router/index.js'

const user = { sub: 'u1', email: 'ada@example.org' }
const metaOf = (path) => routes.find((r) => r.path === path).meta ?? {}
const store = (over = {}) => ({
  state: { screen: 'login', user: null, error: null, ...over.state },
  vpn: { state: 'disconnected', ...over.vpn },
  session: over.session ?? null,
})

describe('route for state', () => {
  it.each([
    [{ user: null, screen: 'dashboard' }, 'connected', '/login'],
    [{ user, screen: 'disconnecting' }, 'connected', '/disconnecting'],
    [{ user, screen: 'preflight' }, 'interrupted', '/dashboard'],
    [{ user, screen: 'preflight' }, 'auth_required', '/dashboard'],
    [{ user, screen: 'dashboard' }, 'disconnected', '/dashboard'],
    [{ user, screen: 'login' }, 'disconnected', '/preflight'],
    [{ user, screen: 'preflight' }, 'reconnecting', '/preflight'],
  ])('%j with VPN %s gives %s', (state, vpnState, path) => {
    expect(routeForState(state, vpnState)).toBe(path)
  })

  it('sends only an exhausted device limit to support', () => {
    expect(redirectForError('ccd.cert_refused: device_limit')).toEqual({ path: '/support', query: { focus: 'devices' } })
    expect(redirectForError('ccd.device_limit')).toEqual({ path: '/support', query: { focus: 'devices' } })
    expect(redirectForError('ccd.cert_refused: other')).toBeNull()
    expect(redirectForError('')).toBeNull()
    expect(redirectForError(null)).toBeNull()
  })
})

describe('guard', () => {
  const to = (path) => ({ path, meta: metaOf(path) })
  it.each([
    ['/preflight', store(), '/login'],
    ['/dashboard', store(), '/login'],
    ['/disconnecting', store(), '/login'],
    ['/support', store(), true],
    ['/login', store(), true],
    ['/login', store({ state: { user } }), '/preflight'],
    ['/login', store({ state: { user }, vpn: { state: 'interrupted' }, session: {} }), '/dashboard'],
    ['/dashboard', store({ state: { user }, vpn: { state: 'reconnecting' } }), true],
    ['/dashboard', store({ state: { user, screen: 'preflight' } }), '/preflight'],
    ['/dashboard', store({ state: { user }, session: { phase: 'connected' } }), true],
    // the core says dashboard, but there is no session: passes instead of looping
    ['/dashboard', store({ state: { user, screen: 'dashboard' } }), true],
    ['/preflight', store({ state: { user } }), true],
  ])('%s with %j: %s', (path, s, expected) => {
    expect(guardTarget(to(path), s)).toBe(expected)
  })

  it('settles on the dashboard without a session instead of redirecting forever', async () => {
    const s = store({ state: { user, screen: 'dashboard' } })
    const router = createAppRouter(() => s, createMemoryHistory())
    await router.push('/dashboard')
    expect(router.currentRoute.value.path).toBe('/dashboard')
    await router.push('/login')
    expect(router.currentRoute.value.path).toBe('/dashboard')
  })

  it('takes an empty path to the sign-in screen and keeps support reachable signed out', async () => {
    const s = store()
    const router = createAppRouter(() => s, createMemoryHistory())
    await router.push('/')
    expect(router.currentRoute.value.path).toBe('/login')
    await router.push({ path: '/support', query: { focus: 'devices' } })
    expect(router.currentRoute.value.fullPath).toBe('/support?focus=devices')
  })
})
