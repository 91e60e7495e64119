// Small helpers that screens use to run commands and repeat work.
import { getCurrentScope, onScopeDispose, readonly, ref } from 'vue'
import { useGatewayStore } from '../stores/gateway.js'
import { currentGateway } from '../facade.js'

export function useAsyncAction(action) {
  const pending = ref(false)
  async function run(...args) {
    pending.value = true
    try {
      return await action(...args)
    } catch (e) {
      console.warn('[action] threw:', e)
      return undefined
    } finally {
      pending.value = false
    }
  }
  return { pending: readonly(pending), run }
}

// Like useAsyncAction for a call that yields a CommandResult; a failure also
// goes to the store, where the screens show it.
export function useIpcAction(call) {
  const store = useGatewayStore()
  return useAsyncAction(async (...args) => {
    const r = await call(...args)
    if (r && r.ok === false) store.setError(r.error)
    return r
  })
}

// Runs a task now and then one interval after the end of each run, so a slow
// core never piles up calls. Stopped with its owner.
export function usePolling(task, intervalMs) {
  let active = false
  let running = false
  let timer = null

  async function tick() {
    timer = null
    if (!active || running) return
    running = true
    try {
      await task()
    } catch {
      // a failing run is followed by the next one
    }
    running = false
    if (active && timer === null) timer = setTimeout(tick, intervalMs)
  }

  function stop() {
    active = false
    if (timer !== null) clearTimeout(timer)
    timer = null
  }

  function start() {
    stop()
    active = true
    tick()
  }

  if (getCurrentScope()) onScopeDispose(stop)
  return { start, stop }
}

// The "open the sign-in page again" button of a running browser sign-in:
// one press at a time, its failure kept for the screen to show (the screen
// clears `error` when the sign-in it belongs to moves on).
export function useBrowserReopen(call) {
  const pending = ref(false)
  const error = ref(null)
  async function reopen() {
    if (pending.value) return
    pending.value = true
    error.value = null
    try {
      const g = currentGateway()
      const r = g ? await call(g) : { ok: false, error: 'command facade missing' }
      if (!r.ok) error.value = r.error
    } finally {
      pending.value = false
    }
  }
  return { pending: readonly(pending), error, reopen }
}
