import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest'
import { createReconnectPolicy } from '../../src/policies/reconnect.js'
import { createAutoConnectGate } from '../../src/policies/autoConnect.js'
import { createSessionTracker } from '../../src/policies/sessionTracker.js'
import { createWorkplaceAutoOpen } from '../../src/policies/workplaceAutoOpen.js'
import { isFatalError, isReauthFailure } from '../../src/policies/errorChecks.js'
import { secondsLeft, sessionPhaseText } from '../../src/policies/sessionDisplay.js'

function harness(connectResults = []) {
  const log = []
  let error = null
  const policy = createReconnectPolicy({
    disconnect: async () => { log.push(['disconnect', Date.now()]); return { ok: true, data: null } },
    connect: async () => {
      log.push(['connect', Date.now()])
      const next = connectResults.shift() ?? { ok: true, data: null }
      if (next instanceof Error) throw next
      return next
    },
    setError: (t) => { error = t },
    schedule: (fn, ms) => setTimeout(fn, ms),
  })
  return { policy, log, error: () => error }
}
const connects = (log) => log.filter(([k]) => k === 'connect').map(([, at]) => at)

describe('reconnect policy', () => {
  beforeEach(() => { vi.useFakeTimers(); vi.setSystemTime(0) })
  afterEach(() => vi.useRealTimers())

  it('waits 2000, 5000 and 10000 ms, then stops and leaves the last error', async () => {
    const failure = { ok: false, error: 'vpn.connect_failed: no route' }
    const h = harness([failure, failure, failure, failure])
    h.policy.onTransition({ state: 'connected' })
    h.policy.onTransition({ state: 'error', message: 'vpn.connect_timeout: 60' })
    expect(h.error()).toBe('app.recovering')
    await vi.advanceTimersByTimeAsync(1999)
    expect(connects(h.log)).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(connects(h.log)).toEqual([2000])
    expect(h.error()).toBe('app.recovering') // the next attempt is waiting
    // the attempt's own disconnect produces events; none schedules a second attempt
    h.policy.onTransition({ state: 'disconnected' })
    await vi.advanceTimersByTimeAsync(20000)
    expect(connects(h.log)).toEqual([2000, 7000, 17000])
    expect(h.error()).toBe('vpn.connect_failed: no route')
    expect(h.policy.armed).toBe(false)
    h.policy.onTransition({ state: 'error', message: 'vpn.connect_timeout' })
    await vi.advanceTimersByTimeAsync(60000)
    expect(connects(h.log)).toHaveLength(3)
  })

  it('makes one attempt after an expired session, none when one was made', async () => {
    const h = harness()
    h.policy.onTransition({ state: 'connected' })
    h.policy.onTransition({ state: 'error', message: 'vpn.AUTH_FAILED: Session expired' })
    await vi.advanceTimersByTimeAsync(2000)
    expect(connects(h.log)).toEqual([2000])
    h.policy.onTransition({ state: 'error', message: 'vpn.AUTH_FAILED: session expired' })
    await vi.advanceTimersByTimeAsync(30000)
    expect(connects(h.log)).toEqual([2000])
    expect(h.policy.armed).toBe(false)

    const h2 = harness()
    h2.policy.onTransition({ state: 'connected' })
    h2.policy.onTransition({ state: 'error', message: 'vpn.connect_timeout' })
    await vi.advanceTimersByTimeAsync(2000)
    h2.policy.onTransition({ state: 'error', message: 'vpn.SESSION_EXPIRED' })
    await vi.advanceTimersByTimeAsync(30000)
    expect(connects(h2.log)).toHaveLength(1)
  })

  it.each(['ccd.device_revoked', 'vpn.reauth_timeout', 'vpn.reauth_denied: no', 'ccd.cert_refused: device_limit',
    'preflight.no_permission: group'])('makes no attempt after %s', async (message) => {
    const h = harness()
    h.policy.onTransition({ state: 'connected' })
    h.policy.onTransition({ state: 'error', message })
    await vi.advanceTimersByTimeAsync(30000)
    expect(connects(h.log)).toEqual([])
    expect(h.error()).toBeNull()
  })

  it('stops on a fatal failure of an attempt', async () => {
    const h = harness([{ ok: false, error: 'ccd.device_not_allowed' }])
    h.policy.onTransition({ state: 'interrupted' })
    h.policy.onTransition({ state: 'disconnected' })
    await vi.advanceTimersByTimeAsync(60000)
    expect(connects(h.log)).toEqual([2000])
    expect(h.error()).toBe('ccd.device_not_allowed')
  })

  it('turns a thrown connect into its message', async () => {
    const h = harness([new Error('bridge gone'), { ok: true, data: null }])
    h.policy.onTransition({ state: 'connected' })
    h.policy.onTransition({ state: 'disconnected' })
    await vi.advanceTimersByTimeAsync(2000)
    expect(h.error()).toBe('app.recovering')
    await vi.advanceTimersByTimeAsync(5000)
    expect(connects(h.log)).toEqual([2000, 7000])
    expect(h.error()).toBeNull()
  })

  it('lets a user stop win over a waiting attempt and clears the waiting text', async () => {
    const h = harness()
    h.policy.onTransition({ state: 'connected' })
    h.policy.onTransition({ state: 'error', message: 'vpn.service_lost' })
    expect(h.error()).toBe('app.recovering')
    h.policy.userStopped()
    await vi.advanceTimersByTimeAsync(2000)
    expect(h.log).toEqual([])
    expect(h.error()).toBeNull()
  })

  it('never acts without a connected, interrupted or sign-in state first', async () => {
    const h = harness()
    h.policy.onTransition({ state: 'disconnected' })
    h.policy.onTransition({ state: 'error', message: 'vpn.connect_timeout' })
    h.policy.onTransition({ state: 'connecting' })
    await vi.advanceTimersByTimeAsync(30000)
    expect(h.log).toEqual([])
    expect(h.error()).toBeNull()
  })

  it('resets the count and the limit on "connected"', async () => {
    const h = harness()
    h.policy.onTransition({ state: 'connected' })
    h.policy.onTransition({ state: 'error', message: 'vpn.SESSION_EXPIRED' })
    await vi.advanceTimersByTimeAsync(2000)
    expect(h.policy.attempts).toBe(1)
    h.policy.onTransition({ state: 'connected' })
    expect([h.policy.attempts, h.policy.limit, h.policy.armed]).toEqual([0, 3, true])
  })
})

describe('auto-connect gate', () => {
  const signIn = (gate) => {
    gate.onAuth({ state: 'authenticating' })
    gate.onAuth({ state: 'authenticated' })
  }
  const off = { state: 'disconnected' }

  it('connects once after a run that began after the sign-in', () => {
    const gate = createAutoConnectGate()
    signIn(gate)
    expect(gate.pending).toBe(true)
    expect(gate.onPreflight({ state: 'ready' }, off)).toBe(false) // result from before the sign-in
    expect(gate.onPreflight({ state: 'running' }, off)).toBe(false)
    expect(gate.onPreflight({ state: 'ready' }, off)).toBe(true)
    expect(gate.pending).toBe(true)
    gate.onVpn({ state: 'connecting' })
    expect(gate.pending).toBe(false)
    expect(gate.onPreflight({ state: 'running' }, off)).toBe(false)
    expect(gate.onPreflight({ state: 'ready' }, off)).toBe(false)
  })

  it.each([
    ['no sign-in in this page', (g) => g.onAuth({ state: 'authenticated' }), [['running'], ['ready', 'disconnected']], false, false],
    ['preflight failed', signIn, [['running'], ['failed']], false, false],
    ['VPN already connecting', signIn, [['running'], ['ready', 'connecting']], false, false],
    ['VPN in error', signIn, [['running'], ['ready', 'error']], true, true],
    ['signed out meanwhile', (g) => { signIn(g); g.onAuth({ state: 'logged_out' }) }, [['running'], ['ready', 'disconnected']], false, false],
    ['auth error meanwhile', (g) => { signIn(g); g.onAuth({ state: 'error' }) }, [['running'], ['ready', 'disconnected']], false, false],
    ['cancelled', (g) => { signIn(g); g.cancel() }, [['running'], ['ready', 'disconnected']], false, false],
    ['VPN moved meanwhile', (g) => { signIn(g); g.onVpn({ state: 'connecting' }) }, [['running'], ['ready', 'disconnected']], false, false],
    ['VPN disconnected event keeps it', (g) => { signIn(g); g.onVpn({ state: 'disconnected' }) }, [['running'], ['ready', 'disconnected']], true, true],
  ])('%s', (_, setup, steps, fires, pendingAfter) => {
    const gate = createAutoConnectGate()
    setup(gate)
    let fired = false
    for (const [p, v] of steps) fired = gate.onPreflight({ state: p }, { state: v ?? 'disconnected' }) || fired
    expect(fired).toBe(fires)
    expect(gate.pending).toBe(pendingAfter)
  })
})

describe('session tracker', () => {
  const conn = { since: 100, server: 'vpn1', vpnIp: '10.0.0.2', gateway: '10.0.0.1' }

  it('freezes the time on interruption and thaws it on connected', () => {
    const tr = createSessionTracker()
    expect(tr.next({ state: 'connected', ...conn }, 120)).toEqual({ phase: 'connected', ...conn, frozenAt: null, deadline: null })
    expect(tr.next({ state: 'interrupted', ...conn, interruptedAt: 160 }, 161)).toMatchObject({ phase: 'interrupted', frozenAt: 160 })
    expect(tr.next({ state: 'connected', ...conn }, 170)).toMatchObject({ phase: 'connected', frozenAt: null })
  })

  it('keeps the first freeze while rebuilding and asks for sign-in with a deadline', () => {
    const tr = createSessionTracker()
    tr.next({ state: 'connected', ...conn }, 120)
    expect(tr.next({ state: 'reconnecting', attempt: 1 }, 200)).toMatchObject({ phase: 'rebuilding', frozenAt: 200, since: 100 })
    expect(tr.next({ state: 'connecting', step: 'resolving' }, 205)).toMatchObject({ phase: 'rebuilding', frozenAt: 200 })
    expect(tr.next({ state: 'auth_pending', challenge_url: 'x' }, 206)).toMatchObject({ phase: 'auth', frozenAt: 200 })
    expect(tr.next({ state: 'auth_required', ...conn, deadline: 500 }, 210)).toMatchObject({ phase: 'reauth', frozenAt: null, deadline: 500 })
  })

  it('ends the session and remembers when', () => {
    const tr = createSessionTracker()
    expect(tr.next({ state: 'connecting', step: 'resolving' }, 10)).toBeNull()
    expect(tr.endedAt()).toBeNull()
    tr.next({ state: 'connected', ...conn }, 120)
    expect(tr.next({ state: 'disconnected' }, 300)).toBeNull()
    expect(tr.endedAt()).toBe(300)
    tr.next({ state: 'connected', ...conn }, 400)
    expect(tr.endedAt()).toBe(300)
    tr.next({ state: 'error', message: 'vpn.error' }, 450)
    expect(tr.endedAt()).toBe(450)
    tr.next({ state: 'disconnected' }, 460) // no session: nothing ends
    expect(tr.endedAt()).toBe(450)
  })
})

describe('workplace auto-open', () => {
  it('fires once per arming on connected, never after an error', () => {
    const w = createWorkplaceAutoOpen()
    expect(w.onVpn({ state: 'connected' })).toBe(false)
    w.arm()
    expect(w.onVpn({ state: 'connecting' })).toBe(false)
    expect(w.onVpn({ state: 'connected' })).toBe(true)
    expect(w.onVpn({ state: 'connected' })).toBe(false)
    w.arm()
    expect(w.onVpn({ state: 'error' })).toBe(false)
    expect(w.onVpn({ state: 'connected' })).toBe(false)
    w.arm()
    w.cancel()
    expect(w.onVpn({ state: 'connected' })).toBe(false)
  })
})

describe('error checks and display helpers', () => {
  it('recognise sign-in failures and fatal codes', () => {
    expect(isReauthFailure('vpn.reauth_denied')).toBe(true)
    expect(isReauthFailure('vpn.reauth_timeout: 120')).toBe(true)
    expect(isReauthFailure('vpn.reauth_timeouts')).toBe(false)
    expect(isReauthFailure('vpn.reauth_denied_x')).toBe(false)
    expect(isReauthFailure(null)).toBe(false)
    expect(isFatalError('ccd.cert_refused: device_limit')).toBe(true)
    expect(isFatalError('ccd.cert_refused: other')).toBe(true)
    expect(isFatalError('vpn.TLS_ALERT_CERTIFICATE_REVOKED')).toBe(true)
    expect(isFatalError('vpn.connect_timeout')).toBe(false)
    expect(isFatalError('ccd.device_revoked is the text')).toBe(false)
  })

  it('count seconds left and name the phase', () => {
    expect(secondsLeft(500, 480200)).toBe(20)
    expect(secondsLeft(500, 500000)).toBe(0)
    expect(secondsLeft(500, 600000)).toBe(0)
    expect(sessionPhaseText('connected')).toBe('VPN-Verbindung steht')
  })
})
