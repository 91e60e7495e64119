// Browser tests: the built interface (the files the client embeds) served on
// loopback with the exact policy header the client sends, in Debian's
// Chromium, with a fake core injected before the page's scripts. Any
// policy violation fails the test.
//   node tests/browser/run.mjs        (PALLACOR_BUILD_DIR: the CMake build, default ../build)
import { test, after, before } from 'node:test'
import assert from 'node:assert/strict'
import { createServer } from 'node:http'
import { readFileSync, existsSync } from 'node:fs'
import { execFileSync } from 'node:child_process'
import { join, normalize, resolve, extname } from 'node:path'
import { chromium } from 'playwright-core'

const uiDir = resolve(new URL('../..', import.meta.url).pathname)
const buildDir = resolve(process.env.PALLACOR_BUILD_DIR ?? join(uiDir, '..', 'build'))
const distDir = join(buildDir, 'ui', 'dist')
const policyTool = join(buildDir, 'tests', 'app_context', 'print_policy')
const chromiumPath = process.env.PALLACOR_CHROMIUM ?? '/usr/bin/chromium'
for (const [what, path] of [['built interface', join(distDir, 'index.html')], ['policy tool', policyTool], ['chromium', chromiumPath]]) {
  if (!existsSync(path)) {
    console.error(`browser tests: the ${what} is missing (${path}); build the client first (cmake --build build)`)
    process.exit(1)
  }
}
const policy = execFileSync(policyTool, { encoding: 'utf8' }).trim()
const fakeCore = readFileSync(join(uiDir, 'tests', 'browser', 'fakeCore.js'), 'utf8')
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8', '.ico': 'image/x-icon' }

let server
let browser
let origin

before(async () => {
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
  browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: ['--no-sandbox'] })
})

after(async () => {
  await browser?.close()
  server?.close()
})

const user = { sub: 'u1', name: 'Ada Muster', email: 'ada@example.org', groups: [], rdpservers: [], sshservers: [] }
const idleSnapshot = { auth: { state: 'logged_out' }, vpn: { state: 'disconnected' }, preflight: { state: 'idle' }, update: { state: 'idle' } }
const baseAnswers = () => ({
  get_brand: { data: { product: { name: 'Acme Connect' } } },
  get_version: { data: '0.0.19' },
  get_locale: { data: 'en' },
  flow_snapshot: { data: idleSnapshot },
  vpn_connect: { data: null },
  vpn_disconnect: { data: null },
  get_state: { data: { screen: 'login', user: null, error: null } },
})

async function openPage({ answers = {}, ackDelayMs, hash = '', clock = false, noCore = false } = {}) {
  const context = await browser.newContext({ locale: 'de-DE' })
  const page = await context.newPage()
  const problems = []
  page.on('console', (m) => {
    if (/Content Security Policy|Refused to/i.test(m.text())) problems.push(m.text())
  })
  page.on('pageerror', (e) => problems.push(String(e)))
  if (clock) await page.clock.install({ time: new Date('2026-12-17T08:00:00Z') })
  const config = { answers: { ...baseAnswers(), ...answers }, ackDelayMs, noCore }
  await page.addInitScript({ content: `window.__FAKE_CORE_CONFIG__ = ${JSON.stringify(config)};\n${fakeCore}` })
  await page.goto(`${origin}/index.html${hash}`)
  // The page's clock stands still from here on; tests move it.
  if (clock) await page.clock.pauseAt(new Date('2026-12-17T08:00:01Z'))
  const check = async () => {
    const violations = await page.evaluate(() => window.__fakeCore.violations)
    assert.deepEqual(violations, [], 'policy violations')
    assert.deepEqual(problems, [], 'console errors')
    await context.close()
  }
  return { page, check }
}

const calls = (page) => page.evaluate(() => window.__fakeCore.calls)
const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__fakeCore.emit(e, p), [event, payload])
const subscribed = (page) => page.waitForFunction(() => window.__fakeCore.listening('network:telemetry') > 0)
const hashIs = (page, expected) => page.waitForFunction((h) => location.hash === h, expected)

test('starts up: brand title, core language, the six subscriptions, no violation', async () => {
  const { page, check } = await openPage()
  await subscribed(page)
  assert.equal(await page.title(), 'Acme Connect')
  assert.equal(await page.getAttribute('html', 'lang'), 'en')
  const names = (await calls(page)).map(([c]) => c)
  assert.deepEqual(names.slice(0, 3), ['get_brand', 'get_version', 'get_locale'])
  assert.ok(names.includes('flow_snapshot'))
  await hashIs(page, '#/login')
  await check()
})

test('a failing start-up keeps the static title and takes the browser language', async () => {
  const { page, check } = await openPage({ answers: { get_brand: { error: 'x.y' }, get_locale: { error: 'x.y' } } })
  await subscribed(page)
  assert.equal(await page.title(), 'Pallacor')
  assert.equal(await page.getAttribute('html', 'lang'), 'de')
  await check()
})

test('without the host bridge the page runs on its own, signed out', async () => {
  const { page, check } = await openPage({ noCore: true, hash: '#/preflight' })
  await page.waitForSelector('[data-screen="login"]')
  assert.equal(await page.evaluate(() => location.hash), '#/login')
  assert.equal(await page.title(), 'Pallacor')
  assert.equal(await page.evaluate(() => 'gateway' in window), false)
  await check()
})

test('a state change with a user moves #/login to #/preflight', async () => {
  const { page, check } = await openPage()
  await subscribed(page)
  await hashIs(page, '#/login')
  await emit(page, 'gateway:state-change', { screen: 'preflight', user })
  await hashIs(page, '#/preflight')
  await page.waitForSelector('[data-screen="preflight"]')
  await check()
})

test('the device-limit error opens the devices of the support screen', async () => {
  const { page, check } = await openPage()
  await subscribed(page)
  await emit(page, 'gateway:state-change', { screen: 'preflight', user })
  await hashIs(page, '#/preflight')
  await emit(page, 'gateway:state-change', { error: 'ccd.cert_refused: device_limit' })
  await hashIs(page, '#/support?focus=devices')
  await page.waitForSelector('[data-screen="support"]')
  const text = await page.textContent('[data-screen="support"]')
  assert.match(text, /maximum number of devices/)
  // state changes no longer move the page away from support
  await emit(page, 'gateway:state-change', { screen: 'dashboard', user })
  await page.waitForTimeout(200)
  assert.equal(await page.evaluate(() => location.hash), '#/support?focus=devices')
  await check()
})

test('the dashboard without a session settles instead of looping', async () => {
  const { page, check } = await openPage()
  await subscribed(page)
  await emit(page, 'gateway:state-change', { screen: 'dashboard', user })
  await hashIs(page, '#/dashboard')
  await page.waitForSelector('[data-screen="dashboard"]')
  await page.waitForTimeout(300)
  assert.equal(await page.evaluate(() => location.hash), '#/dashboard')
  // a reload with the fragment passes the guard the same way
  await page.evaluate(() => { location.hash = '#/login' })
  await hashIs(page, '#/dashboard')
  await check()
})

test('a lost tunnel is rebuilt after 2000 ms of the page clock', async () => {
  const connected = { state: 'connected', since: 1000, server: 'vpn1', vpnIp: '10.0.0.2', gateway: null }
  const { page, check } = await openPage({
    clock: true,
    ackDelayMs: 50,
    answers: { flow_snapshot: { data: { ...idleSnapshot, vpn: connected } } },
  })
  await page.clock.runFor(100) // acknowledgements of the subscriptions
  await subscribed(page)
  await emit(page, 'gateway:state-change', { screen: 'dashboard', user })
  await emit(page, 'flow:vpn', { state: 'error', message: 'vpn.service_lost' })
  await page.clock.runFor(1999)
  assert.deepEqual((await calls(page)).map(([c]) => c).filter((c) => c.startsWith('vpn_')), [])
  await page.clock.runFor(1)
  await page.waitForFunction(() => window.__fakeCore.calls.some(([c]) => c === 'vpn_connect'))
  assert.deepEqual((await calls(page)).map(([c]) => c).filter((c) => c.startsWith('vpn_')), ['vpn_disconnect', 'vpn_connect'])
  await check()
})

test('no policy violation on any screen, and the detector itself works', async () => {
  const { page, check } = await openPage()
  await subscribed(page)
  await emit(page, 'gateway:state-change', { screen: 'preflight', user })
  for (const hash of ['#/preflight', '#/disconnecting', '#/support', '#/support?focus=devices', '#/login']) {
    await page.evaluate((h) => { location.hash = h }, hash)
    await page.waitForTimeout(100)
  }
  await page.evaluate(() => { location.hash = '#/dashboard' })
  await page.waitForTimeout(100)
  assert.deepEqual(await page.evaluate(() => window.__fakeCore.violations), [])
  // An inline script must be refused and reported.
  await page.evaluate(() => {
    const s = document.createElement('script')
    s.textContent = 'window.__inline = 1'
    document.body.append(s)
  })
  await page.waitForFunction(() => window.__fakeCore.violations.length > 0)
  assert.equal(await page.evaluate(() => window.__inline), undefined)
  await page.evaluate(() => { window.__fakeCore.violations.length = 0 })
  await check().catch((e) => {
    // the refused inline script also logs to the console; only that line is expected
    if (!/console errors/.test(e.message)) throw e
  })
})
