// Turns the VPN flow into the session the dashboard shows: when the
// connection time stops (interruptions, rebuilding) and when a session ended.
export function createSessionTracker() {
  let current = null
  let endedAt = null

  const fromFlow = (flow, frozenAt) => ({
    since: flow.since,
    frozenAt,
    server: flow.server,
    vpnIp: flow.vpnIp,
    gateway: flow.gateway ?? null,
  })
  const record = (phase, deadline = null) => ({ phase, ...current, deadline })

  return {
    next(flow, now) {
      switch (flow?.state) {
        case 'connected':
          current = fromFlow(flow, null)
          return record('connected')
        case 'interrupted':
          current = fromFlow(flow, flow.interruptedAt ?? null)
          return record('interrupted')
        case 'auth_required':
          current = fromFlow(flow, null)
          return record('reauth', flow.deadline ?? null)
        case 'reconnecting':
        case 'connecting':
        case 'auth_pending':
          if (!current) return null
          if (current.frozenAt === null || current.frozenAt === undefined) current = { ...current, frozenAt: now }
          return record(flow.state === 'auth_pending' ? 'auth' : 'rebuilding')
        default:
          if (current) {
            endedAt = now
            current = null
          }
          return null
      }
    },
    endedAt() {
      return endedAt
    },
  }
}
