// Every screen in both colour schemes and both languages: a screenshot of
// each (in the test output, at the size the window was fitted to), and in
// both schemes an axe-core scan with no serious or critical finding.
import { describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { openPage, user, emit, subscribed, hashIs, release, axeScan, shoot, textFaults, textContrast } from './harness.mjs'

export const brand = {
  product: { name: 'Pallacor', vendor: 'Kestrawick GmbH', emailPlaceholder: 'max.muster@kestrawick.at', privacyUrl: 'https://kestrawick.at/privacy' },
  server: { location: { city: 'Wien', country: 'AT' } },
  support: { portalUrl: 'https://kestrawick.at/portal', portalLabel: { de: 'Kundenportal', en: 'Customer portal' }, phone: '+43 1 234 5678-100', email: 'it-support@kestrawick.at' },
}
const nowSeconds = Math.floor(Date.now() / 1000)
export const connectedFlow = { state: 'connected', since: nowSeconds - 3723, server: 'vpn-wien.kestrawick.at:1194', vpnIp: '10.164.12.7', gateway: '10.164.0.1' }
export const listing = {
  available: true,
  tenants: ['kestrawick', 'partner-ag'],
  files: [
    { tenant: 'kestrawick', file: 'buchhaltung.rdp', name: 'Buchhaltung', size: 900, sha256: 'a'.repeat(64), modified: 0, gateway: 'rdgw.kestrawick.at', target: 'ws-buch-01' },
    { tenant: 'kestrawick', file: 'entwicklung.rdp', name: 'Entwicklung', size: 900, sha256: 'b'.repeat(64), modified: 0, gateway: null, target: 'ws-dev-07' },
    { tenant: 'partner-ag', file: 'terminal.rdp', name: 'Terminalserver Partner AG', size: 900, sha256: 'c'.repeat(64), modified: 0 },
  ],
}
export const devices = {
  devices: [
    { slug: 'ws-ada-01', name: 'WS-ADA-01', platform: 'linux', keyProtection: 'hardware', warning: false, firstSeen: '2026-03-02T08:00:00Z', lastSeen: '2026-12-17T07:55:00Z', current: true, allowed: true },
    { slug: 'laptop-ada', name: 'Laptop Ada', platform: 'windows', keyProtection: 'os_protected', warning: true, firstSeen: '2025-11-20T08:00:00Z', lastSeen: '2026-12-10T16:20:00Z', current: false, allowed: true },
    { slug: 'tablet', name: '', platform: 'freebsd', keyProtection: 'file', warning: false, firstSeen: '2025-01-20T08:00:00Z', lastSeen: '2026-12-12T09:00:00Z', current: false, allowed: false },
  ],
  limit: 5,
  allowlistActive: true,
}
export const updateCheckOffline = 'update.check_failed: Could not resolve host: updates.kestrawick.at'
const checks = (failed) => [
  { name: 'preflight.permission', ok: true, detail: 'preflight.group: openvpn-global' },
  { name: 'preflight.service', ok: true, detail: 'preflight.ready' },
  { name: 'preflight.server', ok: !failed, detail: failed ? 'preflight.unreachable: timeout' : 'preflight.reachable' },
  { name: 'preflight.routes', ok: true, detail: 'preflight.ready' },
  { name: 'preflight.config', ok: true, detail: 'preflight.available' },
]
export const screenAnswers = (lang) => ({
  get_brand: { data: brand },
  get_locale: { data: lang },
  auth_begin_login: { hold: true },
  get_stats: { data: { bytesIn: 3221225472, bytesOut: 73400320 } },
  get_ping: { data: { latencyMs: 23 } },
  vpn_crypto: { data: { tls: 'TLS 1.3', cipher: 'AES-256-GCM', tlsCrypt: 'v2', clientKey: 'ECDSA P-256', keyProtection: 'hardware' } },
  rdp_list: { data: listing },
  web_apps_list: { data: [{ id: 'wiki', name: 'Intranet-Wiki', host: 'wiki.intern.corp.kestrawick.at' }, { id: 'jira', name: 'Ticketsystem', host: 'tickets.intern.corp.kestrawick.at' }] },
  device_info: { data: { name: 'WS-ADA-01', keyProtection: 'hardware', error: null } },
  devices_list: { data: devices },
})

// The window settles at the size the shell asked for.
// The window follows the size the page asks once its screen shows alone;
// then the layout settles: no finite animation or transition runs, and the
// window's size and the rows' line-start marks (set from a resize observer)
// hold for two frames, however long a busy machine takes to get there.
const fitViewport = async (page) => {
  await page.waitForTimeout(250)
  await page.waitForFunction(() => new Promise((resolve) => {
    const running = () => document.getAnimations().some((a) => a.playState === 'running'
      && a.effect?.getComputedTiming().iterations !== Infinity)
    const snapshot = () => `${innerWidth}x${innerHeight}:${[...document.querySelectorAll('[data-line-start]')].length}`
    const before = snapshot()
    requestAnimationFrame(() => requestAnimationFrame(() => resolve(!running() && snapshot() === before)))
  }), null, { timeout: 30000 })
}

describe('gallery', { concurrency: 2 }, () => {
  for (const scheme of ['dark', 'light']) {
    for (const lang of ['de', 'en']) {
      test(`gallery: every screen in ${scheme}, ${lang}`, async () => {
        const { page, check } = await openPage({ scheme, locale: lang === 'de' ? 'de-AT' : 'en-GB', answers: screenAnswers(lang) })
        const tag = `${scheme}-${lang}`
        const faults = []
        // With `footer`, the footer on its own too (footer-<name>-<tag>.png).
        const step = async (name, selector, { footer = false } = {}) => {
          await page.waitForSelector(selector, { timeout: 5000 }).catch(async (e) => {
            await shoot(page, `failed-${name}-${tag}`)
            throw e
          })
          await fitViewport(page)
          await shoot(page, `${name}-${tag}`)
          if (footer) await shoot(page, `footer-${name}-${tag}`, '.app-footer')
          const width = page.viewportSize().width
          // A fault that lasts is one: a layout still settling (a resize
          // observer's marks a frame behind on a busy machine) gets the time
          // to settle, a few seconds at most.
          let found = await textFaults(page)
          for (let i = 0; i < 30 && found.length > 0; i++) {
            await page.waitForTimeout(100)
            found = await textFaults(page)
          }
          faults.push(...found.map((f) => `${name} at ${width} px: ${f}`))
          // Colours differ by scheme, structure does not differ by language.
          if (lang === 'de') await axeScan(page, `${name} (${tag})`)
        }
        await subscribed(page)
        await page.waitForSelector('#login-email')
        await step('login-form', '#login-email')
        // The sign-in button waiting for an address is still readable.
        const contrast = await textContrast(page, 'button[type="submit"]:disabled')
        if (contrast < 4.5) faults.push(`login-form: the disabled sign-in button has a contrast of ${contrast.toFixed(2)}`)
        await page.fill('#login-email', 'ada@kestrawick.at')
        await page.click('button[type="submit"]')
        await emit(page, 'flow:auth', { state: 'authenticating', auth_url: 'https://idp.example/auth' })
        await step('login-progress', '.progress-panel')
        await release(page, 'auth_begin_login', { data: null })

        await emit(page, 'flow:auth', { state: 'authenticated' })
        await emit(page, 'gateway:state-change', { screen: 'preflight', user: { ...user, email: 'ada@kestrawick.at' } })
        await hashIs(page, '#/preflight')
        // A fresh sign-in waits for the first ready result; cancel ends the wait.
        await step('preflight-gate', '.phases')
        await page.click('[data-action="cancel"]')
        await emit(page, 'flow:preflight', { state: 'running' })
        await step('preflight-running', '.check-running')
        await emit(page, 'flow:preflight', { state: 'ready', checks: checks(false) })
        await step('preflight-ready', '.orb-wrap.tone-ready')
        await emit(page, 'flow:preflight', { state: 'failed', checks: checks(true), blocker: 'preflight.unreachable: timeout' })
        await step('preflight-failed', '.check-failed')
        await emit(page, 'flow:vpn', { state: 'connecting', step: 'tunnel_up' })
        await step('preflight-connecting', '.phases', { footer: true })
        // The release client without network: the start-up check failed.
        await emit(page, 'flow:update', { state: 'error', phase: 'check', message: updateCheckOffline })
        await step('update-failed', '.update-banner.kind-error', { footer: true })
        await emit(page, 'flow:update', { state: 'idle' })

        await emit(page, 'network:telemetry', { wanIp: '203.0.113.24', latencyMs: 23, updatedAt: 1 })
        await emit(page, 'flow:vpn', connectedFlow)
        await emit(page, 'gateway:state-change', { screen: 'dashboard' })
        await hashIs(page, '#/dashboard')
        await page.waitForSelector('.wp-list')
        await step('dashboard', '.web-apps')
        await emit(page, 'flow:vpn', { ...connectedFlow, state: 'auth_required', deadline: Math.floor(Date.now() / 1000) + 65 })
        await step('dashboard-reauth', '[data-role="countdown"]')
        await emit(page, 'flow:vpn', { ...connectedFlow, state: 'interrupted', interruptedAt: nowSeconds - 20 })
        await step('dashboard-interrupted', '.orb-wrap.tone-active')

        await emit(page, 'gateway:state-change', { screen: 'disconnecting' })
        await emit(page, 'flow:vpn', { state: 'disconnecting' })
        await hashIs(page, '#/disconnecting')
        await step('disconnecting', '[data-screen="disconnecting"]')

        await emit(page, 'flow:vpn', { state: 'disconnected' })
        await emit(page, 'gateway:state-change', { screen: 'dashboard' })
        await hashIs(page, '#/dashboard')
        await step('dashboard-restoring', '.status-card', { footer: true })
        // One state, one tone: the reconnect policy's note, the card and the
        // footer all say the connection is being restored.
        const warning = await page.evaluate(() => `rgb(${getComputedStyle(document.documentElement).getPropertyValue('--warning').trim().split(/\s+/).join(', ')})`)
        const tones = await page.evaluate(() => [
          document.querySelector('.error-box')?.classList.contains('tone-warning'),
          getComputedStyle(document.querySelector('.status-card .dot')).backgroundColor,
          getComputedStyle(document.querySelector('.app-footer .status-indicator .dot')).backgroundColor,
        ])
        if (JSON.stringify(tones) !== JSON.stringify([true, warning, warning])) faults.push(`dashboard-restoring: tones ${JSON.stringify(tones)}, not all ${warning}`)

        await page.click('[data-action="help"]')
        await hashIs(page, '#/support')
        await page.waitForSelector('.device')
        await step('support', '.this-device .facts')
        // The armed removal of this device: its long question beside Cancel.
        await page.click('[data-action="remove-this"]')
        await step('support-armed', '.this-device .button-row .armed')
        await shoot(page, `support-armed-panel-${tag}`, '.this-device')
        await page.click('.this-device .button-row .pill:not(.danger)')
        await page.waitForSelector('.this-device .button-row .armed', { state: 'detached' })
        await emit(page, 'gateway:state-change', { screen: 'login', user: null })
        await page.waitForFunction(() => !document.querySelector('.other-devices'))
        await step('support-signed-out', '[data-screen="support"]')
        assert.deepEqual(faults, [], `texts not shown whole, or in the wrong tone (${tag})`)
        await check()
      })
    }
  }
})

// The dashboard at each width the window takes: one column (448), two and
// three columns (896, 1024), and two columns held to a narrow screen (668),
// with every text shown whole; and the 1280 x 800 screen with one workplace
// and one web application, which stays one column wide.
const workplaces = (count) => ({
  available: true,
  tenants: ['kestrawick', 'partner-ag'],
  files: Array.from({ length: count }, (_, i) => {
    const tenant = i < count * 0.6 ? 'kestrawick' : 'partner-ag'
    return { tenant, file: `ws${i}.rdp`, name: i % 3 === 0 ? `Terminalserver Buchhaltung ${i}` : `Arbeitsplatz ${i}`, size: 900, sha256: 'd'.repeat(64), modified: 0, gateway: 'rdgw.kestrawick.at', target: `ws-${i}` }
  }),
})
const widths = [
  { count: 8, availWidth: 1920, availHeight: 1600, width: 448 },
  { count: 3, availWidth: 1920, availHeight: 1080, width: 896 },
  { count: 8, availWidth: 1920, availHeight: 1200, width: 1024 },
  { count: 8, availWidth: 700, availHeight: 800, width: 668 },
]

async function showDashboard(page) {
  await subscribed(page)
  await emit(page, 'flow:auth', { state: 'authenticated' })
  await emit(page, 'gateway:state-change', { screen: 'dashboard', user: { ...user, email: 'ada@kestrawick.at' } })
  await emit(page, 'network:telemetry', { wanIp: '203.0.113.24', latencyMs: 23, updatedAt: 1 })
  await emit(page, 'flow:vpn', connectedFlow)
  await hashIs(page, '#/dashboard')
  await page.waitForSelector('.wp-list')
  await page.waitForSelector('.web-apps')
  await fitViewport(page)
}

describe('gallery: widths', { concurrency: 2 }, () => {
  for (const scheme of ['dark', 'light']) {
    for (const lang of ['de', 'en']) {
      test(`gallery: the dashboard at each width the window takes, ${scheme}, ${lang}`, async () => {
        const faults = []
        for (const { count, availWidth, availHeight, width } of widths) {
          const { page, check } = await openPage({
            scheme, locale: lang === 'de' ? 'de-AT' : 'en-GB', screen: { availWidth, availHeight },
            answers: { ...screenAnswers(lang), rdp_list: { data: workplaces(count) } },
          })
          await showDashboard(page)
          assert.equal(page.viewportSize().width, width, `${count} workplaces on ${availWidth}x${availHeight}`)
          await shoot(page, `dashboard-${width}px-${scheme}-${lang}`)
          faults.push(...(await textFaults(page)).map((f) => `${width} px: ${f}`))
          await check()
        }
        assert.deepEqual(faults, [], `texts not shown whole (${scheme}, ${lang})`)
      })
    }
  }

  test('gallery: the dashboard on a 1280 x 800 screen, German, one workplace and one web application', async () => {
    const one = { available: true, tenants: ['kestrawick'], files: [listing.files[0]] }
    const { page, check } = await openPage({
      locale: 'de-AT', screen: { availWidth: 1280, availHeight: 800 },
      answers: { ...screenAnswers('de'), rdp_list: { data: one }, web_apps_list: { data: [{ id: 'wiki', name: 'Intranet-Wiki', host: 'wiki.intern.corp.kestrawick.at' }] } },
    })
    await showDashboard(page)
    await shoot(page, 'dashboard-1280x800-de')
    assert.equal(page.viewportSize().width, 448)
    assert.deepEqual(await textFaults(page), [])
    await check()
  })
})
