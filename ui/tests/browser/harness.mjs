// The browser tests' common ground: the built interface (the files the
// client embeds) served on loopback with the exact policy header the client
// sends, Debian's Chromium, a fake core injected before the page's scripts,
// and the page's clock under the test's control. Any policy violation or
// page error fails the test that caused it.
import { after, before } from 'node:test'
import assert from 'node:assert/strict'
import { createServer } from 'node:http'
import { mkdirSync, readFileSync, existsSync } from 'node:fs'
import { execFileSync } from 'node:child_process'
import { createRequire } from 'node:module'
import { join, normalize, resolve, extname } from 'node:path'
import { chromium } from 'playwright-core'

export const uiDir = resolve(new URL('../..', import.meta.url).pathname)
const buildDir = resolve(process.env.PALLACOR_BUILD_DIR ?? join(uiDir, '..', 'build'))
const distDir = join(buildDir, 'ui', 'dist')
const policyTool = join(buildDir, 'tests', 'app_context', 'print_policy')
const chromiumPath = process.env.PALLACOR_CHROMIUM ?? '/usr/bin/chromium'
// Screenshots of every screen go next to the build's other test output.
export const outputDir = resolve(process.env.PALLACOR_UI_TEST_OUTPUT ?? join(buildDir, 'ui', 'test-output'))
for (const [what, path] of [['built interface', join(distDir, 'index.html')], ['policy tool', policyTool], ['chromium', chromiumPath]]) {
  if (!existsSync(path)) {
    console.error(`browser tests: the ${what} is missing (${path}); build the client first (cmake --build build)`)
    process.exit(1)
  }
}
const policy = execFileSync(policyTool, { encoding: 'utf8' }).trim()
const fakeCore = readFileSync(join(uiDir, 'tests', 'browser', 'fakeCore.js'), 'utf8')
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8')
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8', '.ico': 'image/x-icon' }

let server
let browser
let origin

before(async () => {
  mkdirSync(outputDir, { recursive: true })
  server = createServer((req, res) => {
    let path = decodeURIComponent(new URL(req.url, 'http://x').pathname)
    if (path === '/') path = '/index.html'
    const file = normalize(join(distDir, path))
    if (!file.startsWith(distDir + '/') || !existsSync(file)) {
      res.writeHead(404, { 'Content-Security-Policy': policy })
      res.end()
      return
    }
    // Like the client: the policy on every file it serves.
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream', 'Content-Security-Policy': policy })
    res.end(readFileSync(file))
  })
  await new Promise((r) => server.listen(0, '127.0.0.1', r))
  origin = `http://127.0.0.1:${server.address().port}`
  browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: ['--no-sandbox', '--font-render-hinting=none'] })
})

after(async () => {
  await browser?.close()
  server?.close()
})

export const user = { sub: 'u1', name: 'Ada Muster', email: 'ada@example.org', groups: [], rdpservers: [], sshservers: [] }
export const idleSnapshot = { auth: { state: 'logged_out' }, vpn: { state: 'disconnected' }, preflight: { state: 'idle' }, update: { state: 'idle' } }
export const START = new Date('2026-12-17T08:00:00Z')
export const baseAnswers = () => ({
  get_brand: { data: { product: { name: 'Acme Connect' } } },
  get_version: { data: '0.0.19' },
  get_locale: { data: 'en' },
  flow_snapshot: { data: idleSnapshot },
  vpn_connect: { data: null },
  vpn_disconnect: { data: null },
  get_state: { data: { screen: 'login', user: null, error: null } },
  check_update: { data: { available: false } },
  window_fit: { data: null },
  auth_cancel_login: { data: null },
  preflight_run: { data: null },
})

// Opens the interface with a fake core. With `clock` the page's timers stand
// still from the first script on and the test moves them.
export async function openPage({
  answers = {}, ackDelayMs, hash = '', clock = false, noCore = false, scheme = 'dark', locale = 'de-DE',
  viewport = { width: 448, height: 720 }, screen = { availWidth: 1920, availHeight: 1040 }, reducedMotion = 'reduce',
  storage = {}, followFit = true,
} = {}) {
  const context = await browser.newContext({ locale, viewport, colorScheme: scheme, reducedMotion, deviceScaleFactor: 1 })
  const page = await context.newPage()
  const problems = []
  page.on('console', (m) => {
    if (/Content Security Policy|Refused to/i.test(m.text())) problems.push(m.text())
  })
  page.on('pageerror', (e) => problems.push(String(e)))
  // Like the client's window: a size asked through window_fit becomes the
  // page's size.
  if (followFit) await page.exposeBinding('__applyWindowFit', (_, width, height) => page.setViewportSize({ width, height }))
  if (clock) {
    await page.clock.install({ time: START })
    pagesOnClock.add(page)
  }
  const config = { answers: { ...baseAnswers(), ...answers }, ackDelayMs, noCore }
  await page.addInitScript({
    content: `window.__FAKE_CORE_CONFIG__ = ${JSON.stringify(config)};
      for (const [k, v] of Object.entries(${JSON.stringify(screen)})) Object.defineProperty(screen, k, { get: () => v });
      for (const [area, items] of Object.entries(${JSON.stringify(storage)}))
        for (const [k, v] of Object.entries(items)) window[area].setItem(k, v);
      ${fakeCore}`,
  })
  // The page's clock stands still from the first script on; tests move it.
  if (clock) await page.clock.pauseAt(new Date(START.getTime() + 1000))
  await page.goto(`${origin}/index.html${hash}`)
  const check = async () => {
    const violations = await page.evaluate(() => window.__fakeCore.violations)
    assert.deepEqual(violations, [], 'policy violations')
    assert.deepEqual(problems, [], 'console errors')
    await context.close()
  }
  return { page, check, context }
}

export const calls = (page) => page.evaluate(() => window.__fakeCore.calls)
export const callNames = async (page) => (await calls(page)).map(([c]) => c)
export const count = (page, cmd) => page.evaluate((c) => window.__fakeCore.count(c), cmd)
export const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__fakeCore.emit(e, p), [event, payload])
export const setAnswer = (page, cmd, answer) => page.evaluate(([c, a]) => window.__fakeCore.setAnswer(c, a), [cmd, answer])
export const release = (page, cmd, answer) => page.evaluate(([c, a]) => window.__fakeCore.release(c, a), [cmd, answer])
const listening = (page) => page.evaluate(() => window.__fakeCore.listening('network:telemetry') > 0)
// On a paused clock the subscriptions are acknowledged only as the clock
// moves, and the start-up may reach them only after the first steps.
export async function subscribed(page) {
  if (!pagesOnClock.has(page)) return page.waitForFunction(() => window.__fakeCore.listening('network:telemetry') > 0)
  for (let i = 0; i < 600; i++) {
    if (await listening(page)) return undefined
    await page.clock.runFor(50)
    await new Promise((r) => setTimeout(r, 10))
  }
  throw new Error('the page never subscribed to the core\'s events')
}
const pagesOnClock = new WeakSet()
export const hashIs = (page, expected) => page.waitForFunction((h) => location.hash === h, expected)
export const text = (page, selector) => page.locator(selector).first().innerText()

// Moves a paused page clock in steps, so that promise chains between timers
// settle as they would in real time.
export async function advance(page, ms, step = 100) {
  for (let done = 0; done < ms; done += step) await page.clock.runFor(Math.min(step, ms - done))
}

// Moves a paused page clock in small steps until `condition` (run in the
// test) holds. What the page does between its timers (loading a screen's
// module, a chain of promises) takes real time, which a busy machine
// stretches: a test that needs such work done waits for its result instead
// of a fixed stretch of the page's clock.
export async function advanceUntil(page, condition, what, step = 50) {
  for (let i = 0; i < 600; i++) {
    if (await condition()) return
    await page.clock.runFor(step)
    await new Promise((r) => setTimeout(r, 10))
  }
  throw new Error(`never happened: ${what}`)
}

// Signs a user in through the core's events and waits for the screen.
export async function signIn(page, screen = 'preflight') {
  await subscribed(page)
  await emit(page, 'flow:auth', { state: 'authenticated' })
  await emit(page, 'gateway:state-change', { screen, user })
}

// An axe-core scan of the page as it is: no serious or critical finding.
export async function axeScan(page, what) {
  await page.evaluate(axeSource)
  const result = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] })
    return r.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).slice(0, 4).join(', ')}`)
  })
  assert.deepEqual(result, [], `accessibility findings on ${what}`)
}

export async function shoot(page, name) {
  await page.mouse.move(0, 0) // no tooltip from where the last click left the pointer
  await page.screenshot({ path: join(outputDir, `${name}.png`) })
}
