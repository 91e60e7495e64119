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
// still from the first script on and the test moves them. `prepare(page)`
// runs before the page is opened (to hold back one of its files, say).
export async function openPage({
  answers = {}, ackDelayMs, hash = '', clock = false, noCore = false, scheme = 'dark', locale = 'de-DE',
  viewport = { width: 448, height: 720 }, screen = { availWidth: 1920, availHeight: 1040 }, reducedMotion = 'reduce',
  storage = {}, followFit = true, prepare = null,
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
    // Until the pause below the installed clock runs in real time, and a
    // pause at a time it has already passed fails: installed at the epoch,
    // not at START, it cannot pass START however long a busy machine takes
    // between the two calls.
    await page.clock.install({ time: 0 })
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
  if (prepare) await prepare(page)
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

// A screenshot of the page, or of the first element `selector` names.
export async function shoot(page, name, selector = null) {
  await page.mouse.move(0, 0) // no tooltip from where the last click left the pointer
  const path = join(outputDir, `${name}.png`)
  await (selector ? page.locator(selector).first().screenshot({ path }) : page.screenshot({ path }))
}

// Every text on the page that the user cannot read whole: text outside a box
// that clips it (an ellipsis included, unless a tip shows the text whole),
// text beyond its block or the window's sides, a word broken across two
// lines (at a hyphen, say), a dash or ellipsis alone at the start of a line,
// a separator "·" that starts or ends a line (with nothing beside it on that
// side, whichever elements hold the texts around it), and a caption in
// capitals that wraps. Returns one line per fault, naming the element and
// its text. `root` limits the search to the first element it selects.
export async function textFaults(page, root = 'body') {
  return page.evaluate((rootSelector) => {
    const faults = []
    const separators = []
    const placed = []
    const viewportWidth = document.documentElement.clientWidth
    const name = (el) => {
      const cls = typeof el.className === 'string' && el.className.trim() ? '.' + el.className.trim().split(/\s+/).join('.') : ''
      return `${el.tagName.toLowerCase()}${cls}`
    }
    const shown = (el) => {
      for (let e = el; e; e = e.parentElement) {
        const s = getComputedStyle(e)
        if (s.display === 'none' || s.visibility === 'hidden' || Number(s.opacity) === 0) return false
        // Visually hidden on purpose, for screen readers only.
        if (s.clip.startsWith('rect(0') || (s.position === 'absolute' && e.offsetWidth <= 1 && e.offsetHeight <= 1)) return false
      }
      return el.getClientRects().length > 0
    }
    // A box that scrolls in a direction does not cut what lies beyond it.
    const clipsX = (s) => ['hidden', 'clip'].includes(s.overflowX)
    const clipsY = (s) => ['hidden', 'clip'].includes(s.overflowY)
    const rangeOf = (node, start = 0, end = node.textContent.length) => {
      const r = document.createRange()
      r.setStart(node, start)
      r.setEnd(node, end)
      return r
    }
    const walker = document.createTreeWalker(document.querySelector(rootSelector), NodeFilter.SHOW_TEXT)
    const seen = new Set()
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent
      if (!text.trim()) continue
      const el = node.parentElement
      if (!el || el.closest('svg, script, style, .app-tooltip') || !shown(el)) continue
      const label = `${name(el)} "${el.textContent.trim().replace(/\s+/g, ' ').slice(0, 60)}"`
      // Names and addresses of any length are cut with an ellipsis on
      // purpose where their tip shows them whole.
      const tipped = (el.closest('[data-tip]')?.getAttribute('data-tip') ?? '').split('\n')[0] === el.textContent.trim()
      const report = (what) => {
        if (tipped && ['cut', 'overflows its box'].includes(what)) return
        const line = `${what}: ${label}`
        if (!seen.has(line)) faults.push(line)
        seen.add(line)
      }
      const box = rangeOf(node).getBoundingClientRect()
      if (box.width === 0 && box.height === 0) continue
      // Cut by its own box or by any clipping box around it.
      for (let e = el; e && e !== document.body; e = e.parentElement) {
        const s = getComputedStyle(e)
        const x = clipsX(s)
        const y = clipsY(s)
        if (!x && !y) continue
        if (x && e.scrollWidth > e.clientWidth + 1 && (s.textOverflow === 'ellipsis' || e === el)) {
          report('cut')
          break
        }
        const r = e.getBoundingClientRect()
        const left = r.left + e.clientLeft
        const top = r.top + e.clientTop
        if ((x && (box.left < left - 1 || box.right > left + e.clientWidth + 1)) ||
            (y && (box.top < top - 1 || box.bottom > top + e.clientHeight + 1))) {
          report('clipped')
          break
        }
      }
      // What shows of the text (its box less what boxes around it cut
      // away; a cut itself is reported above) lies within the window.
      let shownLeft = box.left
      let shownRight = box.right
      for (let e = el; e && e !== document.body; e = e.parentElement) {
        if (!clipsX(getComputedStyle(e))) continue
        const left = e.getBoundingClientRect().left + e.clientLeft
        shownLeft = Math.max(shownLeft, left)
        shownRight = Math.min(shownRight, left + e.clientWidth)
      }
      if (shownLeft < -1 || shownRight > viewportWidth + 1) report('outside the window')
      // Beyond the sides of the block it sits in (an inline element's box is
      // its text, so the nearest block counts).
      let block = el
      while (block.parentElement && ['inline', 'contents'].includes(getComputedStyle(block).display)) block = block.parentElement
      const b = block.getBoundingClientRect()
      if (box.left < b.left + block.clientLeft - 1 || box.right > b.left + block.clientLeft + block.clientWidth + 1) report('overflows its box')
      // Words broken across lines, and a lone dash or ellipsis.
      const words = [...text.matchAll(/\S+/g)]
      let previousTop = null
      for (const w of words) {
        const rects = [...rangeOf(node, w.index, w.index + w[0].length).getClientRects()].filter((r) => r.width > 0)
        if (rects.length === 0) continue
        const tops = new Set(rects.map((r) => Math.round(r.top)))
        if (w[0].length > 1 && tops.size > 1) report(`word "${w[0]}" broken`)
        const top = Math.round(rects[0].top)
        if (/^[…–—·-]+$/.test(w[0]) && previousTop !== null && top > previousTop + 2) report(`"${w[0]}" alone on a line`)
        previousTop = Math.round(rects.at(-1).top)
        const word = { left: rects[0].left, right: rects.at(-1).right, middle: (rects[0].top + rects[0].bottom) / 2, height: rects[0].height }
        placed.push(word)
        if (w[0] === '·') separators.push({ word, report })
      }
      // A caption in capitals stays on one line.
      if (getComputedStyle(el).textTransform === 'uppercase') {
        const lines = new Set([...rangeOf(node).getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)))
        if (lines.size > 1) report('caption wraps')
      }
    }
    // A separator joins two texts on its line: a word on the same line (its
    // middle within 3 px) close by on each side, whatever elements hold them.
    for (const { word: s, report } of separators) {
      const near = (w) => w !== s && Math.abs(w.middle - s.middle) <= 3
      const room = 2 * s.height
      if (!placed.some((w) => near(w) && w.right <= s.left + 1 && s.left - w.right <= room)) report('separator "·" starts a line')
      if (!placed.some((w) => near(w) && w.left >= s.right - 1 && w.left - s.right <= room)) report('separator "·" ends a line')
    }
    return faults
  }, root)
}

// The contrast ratio (WCAG) of an element's text against what lies behind
// it: its colour and the background colours of it and its ancestors laid
// over one another, each faded by the opacities on the way (gradients and
// images are left out, the page's own background stands for them).
export async function textContrast(page, selector) {
  return page.$eval(selector, (el) => {
    const parse = (c) => {
      const m = c.match(/[\d.]+/g).map(Number)
      if (c.startsWith('color(srgb')) return [m[0] * 255, m[1] * 255, m[2] * 255, m[3] ?? 1]
      return [m[0], m[1], m[2], m[3] ?? 1]
    }
    const over = (top, bottom) => top.slice(0, 3).map((v, i) => v * top[3] + bottom[i] * (1 - top[3]))
    let opacity = 1
    const layers = []
    for (let e = el; e; e = e.parentElement) {
      const s = getComputedStyle(e)
      opacity *= Number(s.opacity)
      layers.push({ colour: parse(s.backgroundColor), opacity })
    }
    let behind = [255, 255, 255]
    for (const layer of layers.reverse()) behind = over([...layer.colour.slice(0, 3), layer.colour[3] * layer.opacity], behind)
    const text = parse(getComputedStyle(el).color)
    const front = over([...text.slice(0, 3), text[3] * opacity], behind)
    const lum = (rgb) => {
      const [r, g, b] = rgb.map((v) => v / 255).map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4))
      return 0.2126 * r + 0.7152 * g + 0.0722 * b
    }
    const [a, b] = [lum(front), lum(behind)].sort((x, y) => y - x)
    return (a + 0.05) / (b + 0.05)
  })
}
