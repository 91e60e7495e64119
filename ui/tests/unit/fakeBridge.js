// A stand-in for the host bridge: commands answered from a script, events
// emitted by the test, subscriptions acknowledged at once or when released.
export function createFakeBridge({ answers = {}, holdAcks = false, refuse = [] } = {}) {
  const calls = []
  const listeners = new Map()
  const pendingAcks = []
  const bridge = {
    calls,
    listenOrder: [],
    invoke(cmd, args) {
      calls.push(args === undefined ? [cmd] : [cmd, args])
      const a = answers[cmd]
      if (a === undefined) return Promise.reject(`unknown command ${cmd}`)
      try {
        const v = typeof a === 'function' ? a(args) : a
        return v instanceof Promise ? v : v && v.__error !== undefined ? Promise.reject(v.__error) : Promise.resolve(v)
      } catch (e) {
        return Promise.reject(e)
      }
    },
    listen(event, handler) {
      bridge.listenOrder.push(event)
      if (refuse.includes(event)) return Promise.reject('event.listen not allowed')
      const unlisten = () => {
        const l = listeners.get(event) ?? []
        listeners.set(event, l.filter((h) => h !== handler))
      }
      const ack = () => {
        listeners.set(event, [...(listeners.get(event) ?? []), handler])
        return unlisten
      }
      if (!holdAcks) return Promise.resolve(ack())
      return new Promise((resolve) => pendingAcks.push(() => resolve(ack())))
    },
    emit(event, payload) {
      for (const h of listeners.get(event) ?? []) h({ event, payload })
    },
    releaseAcks() {
      while (pendingAcks.length) pendingAcks.shift()()
    },
    listenerCount(event) {
      return (listeners.get(event) ?? []).length
    },
  }
  return bridge
}

export const fail = (error) => ({ __error: error })
export const flush = () => new Promise((r) => setTimeout(r, 0))
