// Opens the chosen workplace once after a connect the user started.
export function createWorkplaceAutoOpen() {
  let armed = false
  return {
    arm() { armed = true },
    cancel() { armed = false },
    onVpn(flow) {
      if (!armed) return false
      if (flow?.state === 'connected') {
        armed = false
        return true
      }
      if (flow?.state === 'error') armed = false
      return false
    },
  }
}
