// Browser tests of the interface in Chromium against a fake core (see
// harness.mjs): start-up, routing and policy here; every screen in
// screens.mjs; screenshots and accessibility scans in gallery.mjs.
//   node tests/browser/run.mjs        (PALLACOR_BUILD_DIR: the CMake build, default ../build)
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { openPage, user, idleSnapshot, calls, emit, subscribed, hashIs } from './harness.mjs'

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
  const tunnelCalls = async () => (await calls(page)).map(([c]) => c).filter((c) => c === 'vpn_connect' || c === 'vpn_disconnect')
  assert.deepEqual(await tunnelCalls(), [])
  await page.clock.runFor(1)
  await page.waitForFunction(() => window.__fakeCore.calls.some(([c]) => c === 'vpn_connect'))
  assert.deepEqual(await tunnelCalls(), ['vpn_disconnect', 'vpn_connect'])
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

await import('./screens.mjs')
await import('./gallery.mjs')
