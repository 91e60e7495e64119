// One start of the client's window under WebKitWebDriver: milliseconds from
// the launch request to the page's first contentful paint (the page's own
// paint timing, turned into wall-clock time through its time origin).
//   WD_URL=... CLIENT=<pallacor binary> node bench/first_paint.mjs
const wd = process.env.WD_URL
async function call(method, path, body) {
  const r = await fetch(wd + path, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(30000),
  })
  const json = await r.json()
  if (!r.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`)
  return json.value
}
const launchedAt = Date.now()
const { sessionId } = await call('POST', '/session', {
  capabilities: { alwaysMatch: { browserName: 'Pallacor',
    'webkitgtk:browserOptions': { binary: process.env.CLIENT, args: ['--automation'] } } },
})
try {
  let paintAt = null
  for (let i = 0; i < 200 && paintAt === null; i++) {
    paintAt = await call('POST', `/session/${sessionId}/execute/sync`, {
      script: `const p = performance.getEntriesByType('paint');
        const e = p.find((x) => x.name === 'first-contentful-paint') || p.find((x) => x.name === 'first-paint');
        return e ? performance.timeOrigin + e.startTime : null;`,
      args: [],
    })
    if (paintAt === null) await new Promise((r) => setTimeout(r, 20))
  }
  if (paintAt === null) throw new Error('no paint entry')
  console.log(Math.round(paintAt - launchedAt))
} finally {
  await call('DELETE', `/session/${sessionId}`).catch(() => {})
}
