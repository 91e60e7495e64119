// Injected before the page's own scripts: a stand-in for the client's host
// bridge. Commands are answered from the test's script ({data}, {error},
// either with delayMs, or {hold: true} until the test releases it), events
// are emitted by the test, subscriptions are acknowledged after a delay
// (like the real host, which answers asynchronously), and every policy
// violation is kept.
(function () {
  const config = window.__FAKE_CORE_CONFIG__ || {}
  const answers = config.answers || {}
  const ackDelayMs = config.ackDelayMs ?? 20
  const listeners = new Map()
  const held = new Map()
  const settle = (a, resolve, reject) => ('error' in a ? reject(a.error) : resolve(a.data))
  const core = {
    calls: [],
    violations: [],
    emit(event, payload) {
      for (const h of listeners.get(event) || []) h({ event, payload })
    },
    setAnswer(cmd, answer) {
      answers[cmd] = answer
    },
    listening(event) {
      return (listeners.get(event) || []).length
    },
    heldCount(cmd) {
      return (held.get(cmd) || []).length
    },
    // Answers the oldest held call of a command.
    release(cmd, answer) {
      const list = held.get(cmd) || []
      const next = list.shift()
      if (next) settle(answer, next.resolve, next.reject)
      return Boolean(next)
    },
    count(cmd) {
      return core.calls.filter(([c]) => c === cmd).length
    },
  }
  document.addEventListener('securitypolicyviolation', (e) => {
    core.violations.push({ directive: e.violatedDirective, blocked: e.blockedURI, sample: e.sample })
  })
  Object.defineProperty(window, '__fakeCore', { value: core })
  // Without a core: the page as an ordinary browser would open it.
  if (config.noCore) return
  Object.defineProperty(window, '__PALLACOR__', {
    value: Object.freeze({
      invoke(cmd, args) {
        core.calls.push(args === undefined ? [cmd] : [cmd, args])
        const a = answers[cmd]
        if (a === undefined) return Promise.reject(`unknown command ${cmd}`)
        if (cmd === 'window_fit' && !('error' in a) && window.__applyWindowFit) {
          return window.__applyWindowFit(args.width, args.height).then(() => a.data)
        }
        return new Promise((resolve, reject) => {
          if (a.hold) {
            held.set(cmd, [...(held.get(cmd) || []), { resolve, reject }])
          } else if (a.delayMs) {
            setTimeout(() => settle(a, resolve, reject), a.delayMs)
          } else {
            settle(a, resolve, reject)
          }
        })
      },
      listen(event, handler) {
        return new Promise((resolve) => {
          setTimeout(() => {
            listeners.set(event, [...(listeners.get(event) || []), handler])
            resolve(() => listeners.set(event, (listeners.get(event) || []).filter((h) => h !== handler)))
          }, ackDelayMs)
        })
      },
    }),
  })
})()
