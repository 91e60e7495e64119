// Brings a lost tunnel back by itself: after "connected" (or an interruption)
// a later "error" or "disconnected" schedules up to `limit` attempts with
// growing waits. Timers are never cancelled; each attempt checks whether the
// policy is still armed, so a user action in between wins.
import { errorCodeOf } from '../errors.js'
import { isFatalError, isReauthFailure } from './errorChecks.js'

export const RECONNECT_DELAYS_MS = [2000, 5000, 10000]
export const RECONNECT_LIMIT = 3
export const RECOVERING = 'app.recovering'
// The policy's own note is a connection being restored, not a failure: it
// is shown in the tone of the other restoring states.
export const noticeTone = (text) => (text === RECOVERING ? 'warning' : 'error')
export const isRecovering = (text) => text === RECOVERING
// Whether the window may say the connection is being restored: the service
// rebuilds the tunnel, or this policy's note stands while the tunnel is
// down. Nothing else is a restoring: a disconnect the user asked for also
// ends the session, and saying "restoring" then tells the opposite.
export const isRestoring = (vpnState, error) =>
  vpnState === 'reconnecting' || (isRecovering(error) && (vpnState === 'disconnected' || vpnState === 'error'))

export function createReconnectPolicy({ disconnect, connect, setError, schedule }) {
  let armed = false
  let attempts = 0
  let limit = RECONNECT_LIMIT
  let inFlight = false

  function scheduleAttempt() {
    if (!armed || inFlight) return
    if (attempts >= limit) {
      armed = false
      return
    }
    const delay = RECONNECT_DELAYS_MS[Math.min(attempts, RECONNECT_DELAYS_MS.length - 1)]
    attempts += 1
    inFlight = true
    setError(RECOVERING)
    schedule(attempt, delay)
  }

  async function attempt() {
    let cancelled = !armed
    let error = null
    if (!cancelled) {
      try {
        await disconnect()
      } catch {
        // the result of the disconnect is not looked at
      }
      cancelled = !armed
    }
    if (!cancelled) {
      setError(null)
      try {
        const r = await connect()
        if (r && r.ok === false) error = r.error
      } catch (e) {
        error = e instanceof Error ? e.message : String(e)
      }
    }
    inFlight = false
    if (cancelled) {
      setError(null)
      return
    }
    if (error !== null && armed) {
      setError(error)
      if (isFatalError(error)) armed = false
      else scheduleAttempt()
    }
  }

  return {
    onTransition(flow) {
      const state = flow?.state
      if (state === 'connected') {
        armed = true
        attempts = 0
        limit = RECONNECT_LIMIT
        return
      }
      if (state === 'interrupted' || state === 'auth_required') {
        armed = true
        return
      }
      if (state === 'error' && (isReauthFailure(flow.message) || isFatalError(flow.message))) {
        armed = false
        return
      }
      if (state === 'error' && errorCodeOf(flow.message) === 'vpn.SESSION_EXPIRED') limit = 1
      if (state === 'error' || state === 'disconnected') scheduleAttempt()
    },
    userStopped() {
      armed = false
    },
    // For tests and diagnostics only.
    get armed() { return armed },
    get attempts() { return attempts },
    get limit() { return limit },
  }
}
