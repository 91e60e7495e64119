// A W3C WebDriver session on the client's window over plain fetch, shared by
// the window's WebDriver checks: commands, scripts, waits on conditions and
// screenshots that wait for the page's frame.
import { writeFileSync } from 'node:fs'
import { join } from 'node:path'

export function check(cond, what) {
  if (!cond) throw new Error('check failed: ' + what)
  console.log('ok -', what)
}

export function driver(wd) {
  async function call(method, path, body, timeoutMs = 30000) {
    const r = await fetch(wd + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    })
    const json = await r.json()
    if (!r.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`)
    return json.value
  }

  // Without automation in the client the driver never answers: a time-out of
  // our own turns that hang into a failure.
  async function open(capabilities, out) {
    const created = await call('POST', '/session', { capabilities }, 20000)
    const id = created.sessionId
    const s = (path) => `/session/${id}${path}`
    const run = (script, args = []) => call('POST', s('/execute/sync'), { script, args })
    const runAsync = (script, args = [], timeoutMs = 30000) =>
      call('POST', s('/execute/async'), { script, args }, timeoutMs)
    // Polls `script` until it returns something truthy, for at most
    // `seconds`; a loaded machine gets the whole time, a quick one none of it.
    // `between` runs after each miss.
    const waitFor = async (script, what, seconds = 10, args = [], between = null) => {
      const deadline = Date.now() + seconds * 1000
      for (;;) {
        const value = await run(script, args)
        if (value) return value
        if (Date.now() > deadline) throw new Error(`timed out after ${seconds} s waiting for ${typeof what === 'function' ? await what() : what}`)
        if (between) await between()
        await new Promise((r) => setTimeout(r, 100))
      }
    }
    // Screenshots can be a frame behind: let two frames pass first.
    const settle = () => runAsync('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(done))')
    const shoot = async (name) => {
      await settle()
      const png = await call('GET', s('/screenshot'))
      if (out) writeFileSync(join(out, `${name}.png`), Buffer.from(png, 'base64'))
    }
    const close = () => call('DELETE', `/session/${id}`).catch(() => {})
    return { id, capabilities: created.capabilities, call: (method, path, body, t) => call(method, s(path), body, t), run, runAsync, waitFor, settle, shoot, close }
  }

  return { call, open }
}
