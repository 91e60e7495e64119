// Connects once after a sign-in the user went through in this page, as soon
// as a preflight run that started after the sign-in reports ready.
export function createAutoConnectGate() {
  let mode = 'off' // off | waiting | connecting
  let sawRunning = false
  let previousAuth = null

  return {
    get pending() { return mode !== 'off' },
    onAuth(flow) {
      const state = flow?.state
      if (previousAuth === 'authenticating' && state === 'authenticated') {
        mode = 'waiting'
        sawRunning = false
      } else if (state === 'logged_out' || state === 'error') {
        mode = 'off'
      }
      previousAuth = state
    },
    onPreflight(flow, vpn) {
      if (mode !== 'waiting') return false
      const state = flow?.state
      if (state === 'running') {
        sawRunning = true
        return false
      }
      if (!sawRunning) return false // a result from before the sign-in
      if (state === 'failed') {
        mode = 'off'
        return false
      }
      if (state === 'ready') {
        const vpnState = vpn?.state
        if (vpnState !== 'disconnected' && vpnState !== 'error') {
          mode = 'off'
          return false
        }
        mode = 'connecting'
        return true
      }
      return false
    },
    onVpn(flow) {
      if (mode !== 'off' && flow?.state !== 'disconnected') mode = 'off'
    },
    cancel() {
      mode = 'off'
    },
  }
}
