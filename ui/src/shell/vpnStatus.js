// How the footer and the preflight screen present the VPN flow and the
// update flow.
const VPN_VIEWS = {
  connecting: (flow) => ['connecting', 'warning', 'vpnStatus.connecting', flow.step === 'tunnel_up' ? 92 : 25],
  auth_pending: () => ['connecting', 'warning', 'vpnStatus.connecting', 55],
  reconnecting: () => ['connecting', 'warning', 'vpnStatus.reconnecting', 75],
  interrupted: () => ['connecting', 'warning', 'vpnStatus.interrupted', 100],
  auth_required: () => ['connecting', 'warning', 'vpnStatus.connected', 100],
  connected: () => ['connected', 'success', 'vpnStatus.connected', 100],
  disconnecting: () => ['connecting', 'warning', 'vpnStatus.disconnecting', 0],
  error: () => ['error', 'error', 'vpnStatus.error', 0],
}
const DISCONNECTED = () => ['disconnected', 'neutral', 'vpnStatus.disconnected', 0]

export function vpnStatusDisplay(flow) {
  const f = flow ?? {}
  const view = Object.prototype.hasOwnProperty.call(VPN_VIEWS, f.state) ? VPN_VIEWS[f.state] : DISCONNECTED
  const [indicatorStatus, tone, footerLabel, progressPercent] = view(f)
  return { indicatorStatus, tone, footerLabel, progressPercent }
}

export function updateView(flow) {
  switch (flow?.state) {
    case 'available':
      return { kind: 'available', version: flow.version }
    case 'downloading':
      return { kind: 'downloading', percent: flow.percent }
    case 'ready':
    case 'applying':
      return { kind: 'installing' }
    case 'error':
      return { kind: 'error', message: flow.message }
    default:
      return { kind: 'idle' }
  }
}

// An update's percent as shown: a server that sends fewer bytes than it
// announced would otherwise show more than 100.
export function clampPercent(value) {
  const n = Number(value)
  if (!Number.isFinite(n) || n < 0) return 0
  return Math.min(100, Math.round(n))
}
