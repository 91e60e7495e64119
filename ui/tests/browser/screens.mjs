// Each screen's cases against the fake core, most on the page's own clock.
import { describe, test } from 'node:test'
import assert from 'node:assert/strict'
import {
  openPage, user, calls, count, emit, setAnswer, release, subscribed, hashIs, text, advance, advanceUntil, signIn,
  textFaults,
} from './harness.mjs'
import { connectedFlow, screenAnswers, updateCheckOffline } from './gallery.mjs'

const REMEMBERED = { localStorage: { 'zelvo-last-email': 'ada@example.org', 'zelvo-remember-me': 'true' } }
const onClock = async (options) => {
  const opened = await openPage({ clock: true, ...options })
  await subscribed(opened.page)
  await advance(opened.page, 200) // the first frame and the start-up's calls
  return opened
}

// Each test has a page and a clock of its own, so they run side by side.
describe('screens', { concurrency: 3 }, () => {
  // ---- sign-in ----

  test('sign-in: the remembered address submits itself only once the start-up update check has settled', async () => {
    const { page, check } = await onClock({ storage: REMEMBERED, answers: { check_update: { hold: true }, auth_begin_login: { hold: true } } })
    await page.waitForSelector('[data-screen="login"]') // its wait for the check runs from here
    await advance(page, 3000)
    assert.equal(await count(page, 'auth_begin_login'), 0)
    assert.equal(await page.inputValue('#login-email'), 'ada@example.org')
    await release(page, 'check_update', { data: { available: false } })
    await advance(page, 200)
    assert.deepEqual((await calls(page)).filter(([c]) => c === 'auth_begin_login'), [['auth_begin_login', { email: 'ada@example.org' }]])
    await page.waitForSelector('.progress-panel')
    await check()
  })

  // The sign-in screen's code is a file of its own that arrives in real time,
  // while the start-up update check runs on the page's clock: on a busy
  // machine the check may have settled before the screen is first shown.
  test('sign-in: the remembered address signs in by itself also when the screen arrives after the start-up update check', async () => {
    let screenRequested
    const held = new Promise((resolve) => { screenRequested = resolve })
    const { page, check } = await onClock({
      storage: REMEMBERED,
      answers: { auth_begin_login: { data: null } },
      prepare: (p) => p.route(/\/assets\/LoginView-[^/]*\.js$/, screenRequested),
    })
    const screenFile = await held
    await advanceUntil(page, async () => (await count(page, 'check_update')) > 0, 'the start-up update check')
    assert.equal(await page.locator('[data-screen="login"]').count(), 0)
    await screenFile.continue()
    await page.waitForSelector('[data-screen="login"]')
    await advanceUntil(page, async () => (await count(page, 'auth_begin_login')) > 0, 'the remembered address signing in')
    assert.deepEqual((await calls(page)).filter(([c]) => c === 'auth_begin_login'), [['auth_begin_login', { email: 'ada@example.org' }]])
    assert.equal(await page.inputValue('#login-email'), 'ada@example.org')
    await check()
  })

  test('sign-in: get_state answering after 4 s forces the form and starts nothing', async () => {
    // The 4 s run from the screen's own call, which comes whenever its code
    // has arrived: the answer is held until the screen has waited past them.
    const { page, check } = await onClock({ storage: REMEMBERED, answers: { get_state: { hold: true } } })
    await page.waitForSelector('[data-screen="login"]')
    await advance(page, 4200)
    await release(page, 'get_state', { data: { screen: 'login', user: null, error: null } })
    await page.waitForSelector('#login-email:not([disabled])')
    await advance(page, 2000)
    assert.equal(await count(page, 'auth_begin_login'), 0)
    await check()
  })

  test('sign-in: an update found at start is installed and keeps the sign-in from starting', async () => {
    const { page, check } = await onClock({
      storage: REMEMBERED,
      answers: { check_update: { data: { available: true } }, install_update: { hold: true } },
    })
    await emit(page, 'flow:update', { state: 'downloading', percent: 137, version: '0.0.20' })
    await advance(page, 1000)
    assert.equal(await count(page, 'install_update'), 1)
    assert.equal(await count(page, 'auth_begin_login'), 0)
    assert.equal(await text(page, '.update-banner'), '100%') // a short server length never shows more
    await check()
  })

  test('sign-in: reopen, cancel, and the note after a cancelled sign-in', async () => {
    const { page, check } = await onClock({
      answers: { auth_begin_login: { hold: true }, auth_reopen_browser: { error: 'auth.login_not_pending' } },
    })
    await page.fill('#login-email', '  bob@example.org ')
    await page.press('#login-email', 'Enter')
    await advance(page, 100)
    assert.deepEqual((await calls(page)).find(([c]) => c === 'auth_begin_login'), ['auth_begin_login', { email: 'bob@example.org' }])
    await emit(page, 'flow:auth', { state: 'authenticating', auth_url: 'https://idp.example/auth' })
    await page.click('text=Open the browser again')
    await advance(page, 100)
    assert.match(await text(page, '.error-box'), /./)
    await page.click('[data-action="cancel"]')
    await advance(page, 100)
    await page.waitForSelector('#login-email')
    assert.equal(await count(page, 'auth_cancel_login'), 1)
    await release(page, 'auth_begin_login', { data: null })
    await emit(page, 'flow:auth', { state: 'logged_out' })
    await advance(page, 100)
    assert.equal(await text(page, '.error-box'), 'You have been signed out.')
    assert.equal(await page.evaluate(() => sessionStorage.getItem('zelvo-has-logged-out')), 'true')
    await check()
  })

  test('sign-in: a browser that cannot be opened leaves the form with the core\'s failure, not a sign-out note', async () => {
    const failure = 'auth.browser_open_failed: Operation not supported'
    const { page, check } = await onClock({ locale: 'en-GB', answers: { auth_begin_login: { hold: true } } })
    await page.fill('#login-email', 'ada@example.org')
    await page.press('#login-email', 'Enter')
    await advance(page, 100)
    // What the core does: its sign-in task starts, the browser fails, the
    // command is refused and the abandoned attempt reports the same failure.
    await emit(page, 'flow:auth', { state: 'authenticating', auth_url: 'https://idp.example/auth' })
    await release(page, 'auth_begin_login', { error: failure })
    await emit(page, 'flow:auth', { state: 'error', message: failure, recoverable: true })
    await emit(page, 'gateway:state-change', { screen: 'login', error: failure, authPhase: null })
    await advance(page, 300)
    await page.waitForSelector('#login-email:not([disabled])')
    assert.equal(await text(page, '.error-box'), 'The browser could not be opened. (Operation not supported)')
    assert.match(await page.locator('.error-box').getAttribute('class'), /tone-error/)
    assert.equal(await page.evaluate(() => sessionStorage.getItem('zelvo-has-logged-out')), null)
    assert.equal(await page.inputValue('#login-email'), 'ada@example.org')
    await check()
  })

  test('sign-in: the header\'s sign-out with remember ticked does not start a new sign-in', async () => {
    const { page, check } = await onClock({ storage: REMEMBERED, answers: { auth_begin_login: { data: null }, logout: { data: null } } })
    await advanceUntil(page, async () => (await count(page, 'auth_begin_login')) > 0, 'the remembered address signing in')
    assert.equal(await count(page, 'auth_begin_login'), 1) // the remembered address signed in by itself
    await emit(page, 'flow:auth', { state: 'authenticated' })
    await emit(page, 'gateway:state-change', { screen: 'preflight', user })
    await hashIs(page, '#/preflight')
    await page.click('[data-action="logout"]')
    await emit(page, 'flow:auth', { state: 'logged_out' })
    await emit(page, 'gateway:state-change', { screen: 'login', user: null })
    await hashIs(page, '#/login')
    await advance(page, 3000)
    assert.equal(await count(page, 'auth_begin_login'), 1)
    assert.equal(await page.inputValue('#login-email'), 'ada@example.org')
    await check()
  })

  // ---- preflight ----

  const fiveChecks = (serverOk) => ['permission', 'service', 'server', 'routes', 'config']
    .map((n) => ({ name: `preflight.${n}`, ok: n !== 'server' || serverOk, detail: n === 'server' && !serverOk ? 'preflight.unreachable: timeout' : 'preflight.ready' }))

  test('preflight: check icons, hints, phases, connect and cancel through a flow sequence', async () => {
    const { page, check } = await onClock({ answers: { vpn_connect: { hold: true } } })
    await subscribed(page)
    await emit(page, 'gateway:state-change', { screen: 'preflight', user })
    await hashIs(page, '#/preflight')
    await advance(page, 100)
    assert.equal(await page.locator('.check-running').count(), 5)
    assert.equal(await text(page, '[data-role="summary"]'), 'Checking\u00a0…')
    assert.match(await text(page, '.orb-meta'), /wait until the checks/)
    await emit(page, 'flow:preflight', { state: 'failed', checks: fiveChecks(false).slice(0, 4), blocker: 'preflight.unreachable: timeout' })
    await advance(page, 50)
    assert.equal(await text(page, '[data-role="summary"]'), '3/4 ready')
    assert.equal(await page.locator('.check-failed').getAttribute('data-check'), 'preflight.server')
    assert.match(await page.locator('.check-failed').getAttribute('aria-label'), /^VPN server – /)
    assert.match(await text(page, '.orb-meta'), /Not all checks/)
    // A new run keeps the blocker until its result arrives.
    await emit(page, 'flow:preflight', { state: 'running' })
    await advance(page, 50)
    assert.ok(await page.locator('.error-box').isVisible())
    await emit(page, 'flow:preflight', { state: 'ready', checks: fiveChecks(true) })
    await advance(page, 50)
    assert.equal(await page.locator('.error-box').count(), 0)
    assert.equal(await page.locator('.check-ok').count(), 5)
    await page.click('.orb')
    await advance(page, 50)
    assert.equal(await count(page, 'vpn_connect'), 1)
    await emit(page, 'flow:vpn', { state: 'connecting', step: 'profile' })
    await advance(page, 50)
    const phases = () => page.$$eval('.phase', (els) => els.map((e) => (e.classList.contains('done') ? 'done' : e.classList.contains('active') ? 'active' : '-')))
    assert.deepEqual(await phases(), ['active', '-', '-'])
    await emit(page, 'flow:vpn', { state: 'auth_pending' })
    await advance(page, 50)
    assert.deepEqual(await phases(), ['done', 'active', '-'])
    await emit(page, 'flow:vpn', { state: 'connecting', step: 'tunnel_up' })
    await advance(page, 50)
    assert.deepEqual(await phases(), ['done', 'done', 'active'])
    assert.equal(await page.locator('.ring-bar').count(), 1)
    // Cancel disconnects and runs the checks again.
    await release(page, 'vpn_connect', { data: null })
    const runsBefore = await count(page, 'preflight_run')
    await page.click('[data-action="cancel"]')
    await advance(page, 50)
    assert.equal(await count(page, 'vpn_disconnect'), 1)
    assert.equal(await count(page, 'preflight_run'), runsBefore + 1)
    // A failed connect: the error, the retry hint, and the press reconnects.
    await emit(page, 'flow:vpn', { state: 'error', message: 'vpn.connect_timeout' })
    await advance(page, 50)
    assert.match(await text(page, '.error-box'), /./)
    await page.click('.orb')
    await advance(page, 50)
    assert.deepEqual((await calls(page)).map(([c]) => c).filter((c) => c.startsWith('vpn_')), ['vpn_connect', 'vpn_disconnect', 'vpn_disconnect', 'vpn_connect'])
    await check()
  })

  test('preflight: the 15 s poller runs the checks and pauses while an action is pending', async () => {
    const { page, check } = await onClock({ answers: { preflight_run: { hold: true } } })
    await signIn(page)
    await page.evaluate(() => window.__fakeCore.emit('flow:auth', { state: 'logged_out' })) // no auto-connect gate in this test
    await hashIs(page, '#/preflight')
    await advance(page, 100)
    assert.equal(await count(page, 'preflight_run'), 1)
    await advance(page, 30000) // the run is still pending: nothing more
    assert.equal(await count(page, 'preflight_run'), 1)
    await release(page, 'preflight_run', { data: null })
    await advance(page, 14900)
    assert.equal(await count(page, 'preflight_run'), 1)
    await advance(page, 200)
    assert.equal(await count(page, 'preflight_run'), 2)
    await release(page, 'preflight_run', { data: null })
    // While connecting the poller skips its runs.
    await emit(page, 'flow:vpn', { state: 'connecting', step: 'profile' })
    await advance(page, 31000)
    assert.equal(await count(page, 'preflight_run'), 2)
    await check()
  })

  // ---- dashboard ----

  async function openDashboard(options = {}) {
    const opened = await onClock({ locale: 'de-AT', ...options, answers: { ...screenAnswers('de'), ...(options.answers ?? {}) } })
    const { page } = opened
    await signIn(page, 'dashboard')
    await emit(page, 'flow:vpn', options.flow ?? connectedFlow)
    await hashIs(page, '#/dashboard')
    await advance(page, 100)
    return opened
  }

  test('dashboard: host, rates, totals, timer, latency tones and badges', async () => {
    const since = Math.floor(new Date('2026-12-17T08:00:01Z').getTime() / 1000) - 93784
    const { page, check } = await openDashboard({
      flow: { ...connectedFlow, since },
      answers: { get_stats: { data: { bytesIn: 0, bytesOut: 0 } }, vpn_crypto: { data: { tls: 'TLS 1.2', cipher: 'BF-CBC', keyProtection: 'os_protected' } } },
    })
    assert.equal(await text(page, '[data-role="host"]'), 'vpn-wien.kestrawick.at')
    assert.equal(await text(page, '[data-role="timer"]'), '26:03:04')
    assert.equal(await page.locator('.flag').count(), 1)
    assert.equal(await page.locator('[data-role="latency"]').getAttribute('class'), 'latency latency-good')
    assert.deepEqual(await page.$$eval('.badge', (els) => els.map((e) => `${e.dataset.badge}:${[...e.classList].find((c) => c.startsWith('badge-'))}`)),
      ['tls:badge-ok', 'cipher:badge-weak', 'mtls:badge-strong', 'swkey:badge-ok'])
    await setAnswer(page, 'get_stats', { data: { bytesIn: 2621440 * 0.8, bytesOut: 1536 * 2 } })
    await advance(page, 2000)
    assert.equal(await text(page, '[data-role="down"]'), '1,0 MB/s')
    assert.equal(await text(page, '[data-role="up"]'), '2 KB/s')
    await setAnswer(page, 'get_stats', { data: { bytesIn: 3221225472, bytesOut: 0 } })
    await advance(page, 2000)
    assert.match(await page.locator('.traffic').getAttribute('aria-label'), /3,00 GB/)
    assert.equal(await text(page, '[data-role="up"]'), '0 B/s') // a counter that went down
    await setAnswer(page, 'get_ping', { data: { latencyMs: 75 } })
    await advance(page, 5000)
    assert.equal(await page.locator('[data-role="latency"]').getAttribute('class'), 'latency latency-warn')
    await setAnswer(page, 'get_ping', { error: 'vpn.not_connected' })
    await advance(page, 5000)
    assert.equal(await page.locator('[data-role="latency"]').count(), 0)
    await check()
  })

  test('dashboard: the re-authentication countdown, reopen, and the no-session card', async () => {
    const now = Math.floor(new Date('2026-12-17T08:00:01Z').getTime() / 1000)
    const { page, check } = await openDashboard({ answers: { vpn_auth_reopen: { error: 'vpn.reauth_not_pending' } } })
    await emit(page, 'flow:vpn', { ...connectedFlow, state: 'auth_required', deadline: now + 65 })
    await advance(page, 100)
    assert.match(await text(page, '[data-role="countdown"]'), /\b1:05\b/)
    await page.click('.reauth-open')
    await advance(page, 100)
    assert.equal(await count(page, 'vpn_auth_reopen'), 1)
    assert.equal(await page.locator('.screen-message').getAttribute('class'), 'error-box tone-error screen-message')
    assert.equal(await page.locator('.reauth-open').count(), 1) // the button stays
    // A change of phase clears the reopen error.
    await emit(page, 'flow:vpn', connectedFlow)
    await emit(page, 'flow:vpn', { ...connectedFlow, state: 'auth_required', deadline: now + 3 })
    await advance(page, 4000)
    assert.equal(await page.locator('[data-role="countdown"]').count(), 0)
    assert.match(await text(page, '.screen-message'), /Anmeldung wird geprüft|prüf/i)
    await emit(page, 'flow:vpn', { state: 'disconnected' })
    await emit(page, 'gateway:state-change', { screen: 'dashboard' })
    await page.waitForSelector('.status-card')
    await page.click('.status-card .disconnect')
    await advance(page, 100)
    assert.ok((await count(page, 'vpn_disconnect')) >= 1)
    await check()
  })

  // ---- disconnecting ----

  test('disconnecting: Continue after 15 s, or at once on an error, leads to the right screen', async () => {
    const { page, check } = await onClock()
    await signIn(page, 'disconnecting')
    await hashIs(page, '#/disconnecting')
    await advance(page, 14900)
    assert.equal(await page.locator('[data-action="continue"]').count(), 0)
    await advance(page, 200)
    await page.click('[data-action="continue"]')
    await hashIs(page, '#/preflight')
    // An error offers Continue at once; with the tunnel up it leads to the dashboard.
    await emit(page, 'flow:vpn', connectedFlow)
    await emit(page, 'gateway:state-change', { screen: 'disconnecting', error: 'vpn.disconnect_failed' })
    await hashIs(page, '#/disconnecting')
    await page.click('[data-action="continue"]')
    await hashIs(page, '#/dashboard')
    await check()
  })

  // ---- support ----

  test('support: devices sorted, two-press removal, this device\'s removal signs out', async () => {
    const { page, check } = await onClock({ answers: { ...screenAnswers('en'), device_remove: { data: false }, logout: { data: null } } })
    await signIn(page)
    await page.click('[data-action="help"]')
    await hashIs(page, '#/support')
    await page.waitForSelector('.device')
    assert.deepEqual(await page.$$eval('.device', (els) => els.map((e) => e.dataset.device)), ['tablet', 'laptop-ada'])
    assert.equal(await text(page, '[data-role="device-count"]'), '3 of 5 devices')
    const [first, second] = await page.$$('.device [data-action="remove"]')
    await first.click()
    await second.click() // arms the second, disarms the first
    assert.equal(await count(page, 'device_remove'), 0)
    assert.equal(await page.locator('text=Really remove?').count(), 1)
    await second.click()
    await advance(page, 100)
    assert.deepEqual((await calls(page)).filter(([c]) => c === 'device_remove'), [['device_remove', { slug: 'laptop-ada' }]])
    assert.equal(await count(page, 'devices_list'), 2)
    await setAnswer(page, 'device_remove', { data: true })
    await page.click('[data-action="remove-this"]')
    await page.click('[data-action="remove-this"]')
    await advance(page, 100)
    assert.equal(await count(page, 'logout'), 1)
    await check()
  })

  // The armed removal of this device says the most of any button; at the
  // window's width (the support screen is always fitted 448 wide) its row
  // still holds Cancel and the confirmation whole, for the pointer and for
  // the keyboard, and Cancel keeps the device.
  for (const lang of ['de', 'en']) {
    test(`support: cancelling the armed removal of this device keeps it, by pointer and by keyboard (${lang})`, async () => {
      const { page, check } = await onClock({
        locale: lang === 'de' ? 'de-AT' : 'en-GB',
        answers: { ...screenAnswers(lang), device_remove: { data: true }, logout: { data: null } },
      })
      const words = lang === 'de'
        ? { cancel: 'Abbrechen', remove: 'Dieses Gerät entfernen', armed: /Möchten Sie dieses Gerät wirklich entfernen\?/ }
        : { cancel: 'Cancel', remove: 'Remove this device', armed: /Do you really want to remove this device\?/ }
      await signIn(page)
      await page.click('[data-action="help"]')
      await hashIs(page, '#/support')
      await page.waitForSelector('.this-device .facts')
      await advanceUntil(page, () => page.viewportSize().width === 448, 'the support screen fitted 448 wide')
      const removeButton = page.locator('[data-action="remove-this"]')
      const cancelButton = page.locator('.this-device button', { hasText: words.cancel })
      const kept = async (how) => {
        assert.equal(await count(page, 'device_remove'), 0, `${how}: no removal`)
        assert.equal(await count(page, 'logout'), 0, `${how}: no sign-out`)
        assert.equal(await cancelButton.count(), 0, `${how}: disarmed`)
        assert.equal((await removeButton.innerText()).trim(), words.remove, how)
        assert.equal(await text(page, '.this-device .device-name'), 'WS-ADA-01', how)
      }

      await removeButton.click()
      assert.match(await removeButton.innerText(), words.armed)
      // Both buttons whole, inside the panel and the window, side by side or stacked.
      const boxes = await page.$$eval('.this-device .button-row button', (els) => els.map((el) => {
        const r = el.getBoundingClientRect()
        const panel = el.closest('.this-device').getBoundingClientRect()
        return { text: el.innerText.trim(), left: r.left, right: r.right, panelLeft: panel.left, panelRight: panel.right, width: innerWidth }
      }))
      assert.equal(boxes.length, 2)
      for (const b of boxes) {
        assert.ok(b.left >= b.panelLeft && b.right <= b.panelRight && b.left >= 0 && b.right <= b.width, `${JSON.stringify(b)} inside the panel and the window`)
      }
      assert.deepEqual(await textFaults(page, '.this-device'), [])
      await cancelButton.click({ timeout: 2000 })
      await advance(page, 100)
      await kept('pointer')

      // The keyboard: Enter arms, Shift+Tab reaches Cancel, Enter cancels and
      // leaves the focus on the remove button.
      await removeButton.focus()
      await page.keyboard.press('Enter')
      await advance(page, 100)
      assert.match(await removeButton.innerText(), words.armed)
      await page.keyboard.press('Shift+Tab')
      assert.equal(await page.evaluate(() => document.activeElement?.innerText.trim()), words.cancel)
      await page.keyboard.press('Enter')
      await advance(page, 100)
      await kept('keyboard')
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.action), 'remove-this')
      // A click that leaves the focus where it was (the client's web view
      // does not focus a button it clicks; here the focus is held further
      // down): the keyboard still starts from the armed button, and
      // Shift+Tab, Enter cancels.
      await page.focus('[data-action="diagnostics"]')
      await page.evaluate(() => document.addEventListener('mousedown', (e) => e.preventDefault(), true))
      await removeButton.click()
      await advance(page, 100)
      assert.match(await removeButton.innerText(), words.armed)
      await page.keyboard.press('Shift+Tab')
      assert.equal(await page.evaluate(() => document.activeElement?.innerText.trim()), words.cancel)
      await page.keyboard.press('Enter')
      await advance(page, 100)
      await kept('click without focus')
      // An armed other device beside its two-line chip: both buttons whole too.
      await page.click('[data-device="tablet"] [data-action="remove"]')
      assert.equal(await page.locator('[data-device="tablet"] button').count(), 2)
      assert.deepEqual(await textFaults(page, '.other-devices'), [])
      await check()
    })
  }

  test('support: the device-limit note, its resolution and connect now', async () => {
    const { page, check } = await onClock({ answers: { ...screenAnswers('en'), device_remove: { data: false } } })
    await signIn(page)
    await emit(page, 'gateway:state-change', { error: 'ccd.cert_refused: device_limit' })
    await hashIs(page, '#/support?focus=devices')
    await page.waitForSelector('.device')
    assert.match(await text(page, '.support-shell > .error-box'), /maximum number of devices/)
    await page.click('.device:first-child [data-action="remove"]')
    await page.click('.device:first-child [data-action="remove"]')
    await advance(page, 100)
    assert.match(await text(page, '.support-shell > .error-box'), /A device has been removed/)
    await page.click('text=Connect now')
    await hashIs(page, '#/preflight')
    await advance(page, 100)
    assert.equal(await count(page, 'vpn_connect'), 1)
    await check()
  })

  test('support: diagnostics by sign-in state, copy of the id, link failures with the phone hint', async () => {
    const { page, context, check } = await onClock({
      answers: {
        ...screenAnswers('en'),
        upload_diagnostics_bundle: { data: { diagId: 'd-4711' } },
        save_diagnostics_bundle: { data: '/home/ada/Desktop/diagnose-20261217.age' },
        open_support: { error: 'app.open_failed' },
        open_licenses: { error: 'app.open_failed' },
      },
    })
    await context.grantPermissions(['clipboard-read', 'clipboard-write'])
    await signIn(page)
    await page.click('[data-action="help"]')
    await page.waitForSelector('[data-screen="support"]')
    await page.click('[data-action="diagnostics"]')
    await advance(page, 100)
    assert.equal(await text(page, '[data-role="diag-id"]'), 'd-4711')
    await page.click('[data-action="copy"]')
    await advance(page, 100)
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'd-4711')
    assert.match(await text(page, '[data-action="copy"]'), /Copied/)
    await page.click('[data-link="portal"]')
    await advance(page, 100)
    assert.match(await text(page, '.contact .error-line'), /You can reach us at \+43 1 234 5678-100\./)
    await page.click('[data-link="phone"]')
    await advance(page, 100)
    assert.doesNotMatch(await text(page, '.contact .error-line'), /reach us/)
    await page.click('[data-link="licenses"]')
    await advance(page, 100)
    assert.equal(await page.locator('.contact .error-line').count(), 0)
    // Where the notices are helps; the telephone does not.
    assert.equal(await text(page, '.about .error-line'),
      'The licence notices could not be opened. You will find them in the file THIRD-PARTY-NOTICES.txt in the program\'s folder.')
    // Signed out: save instead of upload.
    await emit(page, 'gateway:state-change', { screen: 'login', user: null })
    await page.waitForFunction(() => !document.querySelector('.other-devices'))
    await page.click('[data-action="diagnostics"]')
    await advance(page, 100)
    assert.equal(await text(page, '[data-role="saved-path"]'), '/home/ada/Desktop/diagnose-20261217.age')
    assert.equal(await count(page, 'save_diagnostics_bundle'), 1)
    await check()
  })

  // The support screen is taller than a window on a screen 800 px high.
  test('support: at 768 px a link\'s failure comes into view, in the catalogue\'s words, with what helps', async () => {
    const unsupported = { error: 'app.open_failed: Operation not supported' }
    const { page, check } = await onClock({
      locale: 'en-GB', screen: { availWidth: 1920, availHeight: 800 },
      answers: { ...screenAnswers('en'), open_support: unsupported, open_privacy: unsupported, open_licenses: { error: 'app.open_failed: file missing' } },
    })
    await signIn(page)
    await page.click('[data-action="help"]')
    await page.waitForSelector('.device')
    await advanceUntil(page, () => page.viewportSize().height === 768, 'the window as high as the screen allows')
    // The link pressed stands at the window's lower edge, its panel's error line below it.
    const press = async (link) => {
      await page.$eval(`[data-link="${link}"]`, (el) => el.scrollIntoView({ block: 'end' }))
      await page.click(`[data-link="${link}"]`)
      await advance(page, 100)
    }
    const shown = (selector) => page.$eval(selector, (el) => {
      const view = document.querySelector('.app-content').getBoundingClientRect()
      const r = el.getBoundingClientRect()
      return r.top >= view.top - 1 && r.bottom <= view.bottom + 1
    })
    const cases = [
      ['email', '.contact', 'No email program could be opened. Please write to it-support@kestrawick.at yourself. You can reach us at +43 1 234 5678-100.'],
      ['phone', '.contact', 'No program for phone calls could be opened. Please dial +43 1 234 5678-100 yourself.'],
      ['portal', '.contact', 'The link could not be opened. You can open its address in your browser yourself:\nhttps://kestrawick.at/portal\nYou can reach us at +43 1 234 5678-100.'],
      ['privacy', '.about', 'The link could not be opened. You can open its address in your browser yourself:\nhttps://kestrawick.at/privacy'],
      ['licenses', '.about', 'The licence notices are missing from the program\'s folder (THIRD-PARTY-NOTICES.txt). Installing the program again restores them.'],
    ]
    for (const [link, place, expected] of cases) {
      await press(link)
      assert.ok(await shown(`${place} .error-line`), `${link}: the error line in view`)
      assert.equal(await text(page, `${place} .error-line`), expected, link)
    }
    assert.doesNotMatch(await text(page, '[data-screen="support"]'), /Operation not supported/)
    await check()
  })

  test('support: the sign-out after removing this device takes the diagnostics ID and the link error with it, and the sign-in screen says why', async () => {
    const { page, check } = await onClock({
      locale: 'en-GB',
      answers: {
        ...screenAnswers('en'), upload_diagnostics_bundle: { data: { diagId: 'diag-4711abcd' } },
        open_support: { error: 'app.open_failed: Operation not supported' }, device_remove: { data: true }, logout: { data: null },
      },
    })
    await signIn(page)
    await page.click('[data-action="help"]')
    await page.waitForSelector('.this-device .facts')
    await page.click('[data-action="diagnostics"]')
    await advance(page, 100)
    await page.click('[data-link="portal"]')
    await advance(page, 100)
    assert.equal(await text(page, '[data-role="diag-id"]'), 'diag-4711abcd')
    assert.equal(await page.locator('.contact .error-line').count(), 1)
    await page.click('[data-action="remove-this"]')
    await page.click('[data-action="remove-this"]')
    await advance(page, 100)
    assert.equal(await count(page, 'logout'), 1)
    // The core's answer to the sign-out.
    await emit(page, 'flow:auth', { state: 'logged_out' })
    await emit(page, 'gateway:state-change', { screen: 'login', user: null })
    await page.waitForFunction(() => !document.querySelector('.other-devices'))
    assert.equal(await page.locator('[data-role="diag-id"]').count(), 0)
    assert.equal(await page.locator('.error-line').count(), 0)
    await page.click('[data-action="help"]') // back
    await hashIs(page, '#/login')
    await page.waitForSelector('.error-box')
    assert.equal(await text(page, '.error-box'), 'This device has been removed. You have been signed out.')
    await check()
  })

  // ---- workplaces and web applications ----

  test('workplaces: tenant headings, auto-open kept per account, busy marks, the saved note, reload on rdp.not_found', async () => {
    const { page, check } = await openDashboard({
      answers: { rdp_save: { hold: true }, rdp_open: { error: 'rdp.not_found' } },
    })
    await page.waitForSelector('.wp-list')
    assert.deepEqual(await page.$$eval('.tenant', (els) => els.map((e) => e.getAttribute('aria-label'))), ['Mandant kestrawick', 'Mandant partner-ag'])
    const radio = page.locator('[data-workplace="kestrawick/buchhaltung.rdp"] .auto-open')
    await radio.click()
    assert.equal(await page.evaluate(() => localStorage.getItem('rdp.autoOpen:ada@example.org')), 'kestrawick/buchhaltung.rdp')
    assert.equal(await radio.getAttribute('aria-checked'), 'true')
    await radio.click()
    assert.equal(await page.evaluate(() => localStorage.getItem('rdp.autoOpen:ada@example.org')), null)
    await radio.click()
    // Save: the row is busy until the answer; then the note for 8 s.
    await page.click('[data-workplace="kestrawick/entwicklung.rdp"] [data-action="save"]')
    assert.equal(await page.locator('.row.busy [data-action="save"]').getAttribute('aria-busy'), 'true')
    await release(page, 'rdp_save', { data: 'C:\\Users\\ada\\Desktop\\entwicklung.rdp' })
    await advance(page, 100)
    assert.match(await text(page, '.saved-note'), /Desktop\\entwicklung\.rdp/)
    assert.equal(await page.locator('.saved-note').getAttribute('data-tip'), 'C:\\Users\\ada\\Desktop\\entwicklung.rdp')
    await advance(page, 8000)
    assert.equal(await page.locator('.saved-note').count(), 0)
    // An open of a file the gateway no longer lists reloads the listing.
    const listings = await count(page, 'rdp_list')
    await page.click('[data-workplace="kestrawick/buchhaltung.rdp"] [data-action="open"]')
    await advance(page, 100)
    assert.equal(await count(page, 'rdp_list'), listings + 1)
    assert.match(await text(page, '.workplaces .error-line'), /./)
    // Another account starts without the choice; the first finds it again.
    const signInAs = async (email) => {
      await emit(page, 'gateway:state-change', { screen: 'login', user: null })
      await hashIs(page, '#/login')
      await emit(page, 'gateway:state-change', { screen: 'dashboard', user: { ...user, email } })
      await hashIs(page, '#/dashboard')
      await advance(page, 4000) // past the listing's 3 s cache
      await page.waitForSelector('.wp-list')
    }
    await signInAs('bob@example.org')
    assert.equal(await page.locator('.auto-open[aria-checked="true"]').count(), 0)
    await signInAs('ada@example.org')
    assert.equal(await page.locator('[data-workplace="kestrawick/buchhaltung.rdp"] .auto-open').getAttribute('aria-checked'), 'true')
    await check()
  })

  test('workplaces: a failed open below the fold comes into view', async () => {
    const many = { available: true, tenants: ['t'], files: Array.from({ length: 14 }, (_, i) => ({ tenant: 't', file: `w${i}.rdp`, name: `Workplace ${String(i).padStart(2, '0')}`, size: 1, sha256: 'a'.repeat(64), modified: 0 })) }
    // One column on a narrow screen: the dashboard is taller than the window.
    const { page, check } = await openDashboard({
      screen: { availWidth: 480, availHeight: 800 },
      answers: { rdp_list: { data: many }, web_apps_list: { data: [] }, rdp_open: { error: 'rdp.open_failed: no handler' } },
    })
    await page.waitForSelector('.wp-list')
    await advanceUntil(page, () => page.viewportSize().height === 768, 'the window as high as the screen allows')
    const open = '[data-workplace="t/w13.rdp"] [data-action="open"]'
    await page.$eval(open, (el) => el.scrollIntoView({ block: 'end' }))
    await page.click(open)
    await advance(page, 100)
    const shown = await page.$eval('.workplaces .error-line', (el) => {
      const view = document.querySelector('.app-content').getBoundingClientRect()
      const r = el.getBoundingClientRect()
      return r.top >= view.top - 1 && r.bottom <= view.bottom + 1
    })
    assert.ok(shown)
    await check()
  })

  // ---- shell ----

  test('shell: a screen opened from a scrolled one starts at its top', async () => {
    const many = { available: true, tenants: ['t'], files: Array.from({ length: 14 }, (_, i) => ({ tenant: 't', file: `w${i}.rdp`, name: `Workplace ${String(i).padStart(2, '0')}`, size: 1, sha256: 'a'.repeat(64), modified: 0 })) }
    const { page, check } = await openDashboard({ screen: { availWidth: 480, availHeight: 800 }, answers: { rdp_list: { data: many } } })
    await page.waitForSelector('.wp-list')
    await advanceUntil(page, () => page.viewportSize().height === 768, 'the window as high as the screen allows')
    const scrolled = await page.$eval('.app-content', (el) => {
      el.scrollTop = el.scrollHeight
      return el.scrollTop
    })
    assert.ok(scrolled > 100, `the dashboard scrolls (${scrolled})`)
    await page.click('[data-action="help"]')
    await hashIs(page, '#/support')
    await page.waitForSelector('.device')
    await advance(page, 300)
    assert.equal(await page.$eval('.app-content', (el) => el.scrollTop), 0)
    const [statusTop, contentTop] = await page.evaluate(() => [
      document.querySelector('.status-panel').getBoundingClientRect().top,
      document.querySelector('.app-content').getBoundingClientRect().top,
    ])
    assert.ok(statusTop >= contentTop, `the status panel at ${statusTop}, the content from ${contentTop}`)
    await check()
  })

  test('shell: closed or left under the pointer, the window\'s buttons come back without hover look and tip', async () => {
    const { page, check } = await onClock({ answers: { 'plugin:window|close': { data: null }, 'plugin:window|minimize': { data: null } } })
    await subscribed(page)
    const look = (action) => page.$eval(`[data-action="${action}"]`, (el) => getComputedStyle(el).backgroundColor)
    const tips = () => page.locator('.app-tooltip.visible').count()
    const idle = await look('close')
    // The colours change in a short transition, which runs on the real clock.
    const lookIs = (action, hovered) => advanceUntil(page, async () => ((await look(action)) !== idle) === hovered,
      `${action} ${hovered ? 'with' : 'without'} its hover look`)
    await page.hover('[data-action="close"]')
    await lookIs('close', true)
    assert.equal(await tips(), 1)
    await page.click('[data-action="close"]')
    await advance(page, 100)
    assert.equal(await count(page, 'plugin:window|close'), 1)
    // Back from the tray with the pointer where it was left.
    await lookIs('close', false)
    assert.equal(await tips(), 0)
    // The pointer moves: the look and the tip are back.
    const box = await page.locator('[data-action="close"]').boundingBox()
    await page.mouse.move(box.x + box.width / 2 + 1, box.y + box.height / 2 + 1)
    await lookIs('close', true)
    await advance(page, 100)
    assert.equal(await tips(), 1)
    // The window loses the focus (to the tray's menu, say) with the pointer on a button.
    await page.hover('[data-action="minimize"]')
    await lookIs('minimize', true)
    await page.evaluate(() => window.dispatchEvent(new Event('blur')))
    await lookIs('minimize', false)
    assert.equal(await tips(), 0)
    await check()
  })

  test('shell: window_fit once per distinct size, columns follow the screen, tooltips stay inside the window', async () => {
    const many = { available: true, tenants: ['t'], files: Array.from({ length: 14 }, (_, i) => ({ tenant: 't', file: `w${i}.rdp`, name: `Workplace ${String(i).padStart(2, '0')}`, size: 1, sha256: 'a'.repeat(64), modified: 0 })) }
    const fits = async (page) => (await calls(page)).filter(([c]) => c === 'window_fit').map(([, a]) => `${a.width}x${a.height}`)
    // The window grows to more columns only when one would need more height
    // than the screen has (this dashboard has about 480 px besides the list).
    for (const [availWidth, availHeight, width, columns] of [[1920, 1600, 448, 1], [1920, 1200, 896, 2], [1920, 1080, 1024, 3], [700, 800, 668, 2]]) {
      const { page, check } = await openDashboard({ screen: { availWidth, availHeight }, answers: { rdp_list: { data: many }, web_apps_list: { data: [] } } })
      await page.waitForSelector('.wp-list')
      await advance(page, 500)
      const sizes = await fits(page)
      for (let i = 1; i < sizes.length; i++) assert.notEqual(sizes[i], sizes[i - 1], `a size asked twice in a row: ${sizes}`)
      const [w, h] = sizes.at(-1).split('x').map(Number)
      assert.equal(w, width, `${availWidth}x${availHeight}: ${sizes}`)
      const needed = await page.evaluate(() => {
        const hh = (sel) => document.querySelector(sel).getBoundingClientRect().height
        return Math.ceil(hh('.screen-shell') + 24 + hh('.app-header') + hh('.app-footer'))
      })
      assert.equal(h, Math.min(needed, availHeight - 32))
      assert.equal(await page.$eval('.wp-list', (e) => getComputedStyle(e).gridTemplateColumns.split(' ').length), columns)
      await check()
    }
    // The preflight screen: 448 wide, its height from the content.
    const { page, check } = await onClock({ viewport: { width: 448, height: 720 } })
    await signIn(page)
    await hashIs(page, '#/preflight')
    await advance(page, 300)
    const expected = await page.evaluate(() => {
      const h = (s) => document.querySelector(s).getBoundingClientRect().height
      return `448x${Math.max(460, Math.ceil(h('.screen-shell') + 24 + h('.app-header') + h('.app-footer')))}`
    })
    assert.equal((await fits(page)).at(-1), expected)
    // A tooltip near the window's right edge stays inside it.
    await page.hover('[data-action="close"]')
    await advance(page, 100)
    const box = await page.locator('.app-tooltip.visible').boundingBox()
    assert.ok(box.x >= 8 && box.x + box.width <= 448 - 8 + 0.5, JSON.stringify(box))
    assert.ok(box.y >= 0)
    await check()
  })

  test('shell: the update banner offers, downloads, installs and fails', async () => {
    const { page, check } = await onClock({
      answers: { install_update: { data: null }, update_applying_shown: { data: null }, check_update: { data: { available: false } } },
    })
    await subscribed(page)
    assert.match(await text(page, '.update-banner'), /v0\.0\.19\s+· You are using the latest version\./)
    await emit(page, 'flow:update', { state: 'available', version: '0.0.20', notes: '' })
    await advance(page, 50)
    assert.match(await text(page, '.update-banner'), /v0\.0\.20 available/)
    await page.click('.update-banner .filled')
    await advance(page, 50)
    assert.equal(await count(page, 'install_update'), 1)
    await emit(page, 'flow:update', { state: 'downloading', percent: 42, version: '0.0.20' })
    await advance(page, 50)
    assert.equal(await text(page, '.update-banner'), '42%')
    await emit(page, 'flow:update', { state: 'applying' })
    await advance(page, 50)
    assert.match(await text(page, '.update-banner'), /Installing update/)
    // Drawn: the page says so, once, and the core may end the client.
    assert.equal(await count(page, 'update_applying_shown'), 1)
    await emit(page, 'flow:update', { state: 'error', phase: 'download', message: 'update.download_failed' })
    await advance(page, 50)
    assert.match(await text(page, '.update-banner'), /^v0\.0\.19\s+· The update could not be downloaded\.$/)
    const checks = await count(page, 'check_update')
    await page.click('.update-banner [aria-label="Try again"]')
    await advance(page, 50)
    assert.equal(await count(page, 'check_update'), checks + 1)
    // The periodic check every 30 minutes is skipped while an update is busy.
    await emit(page, 'flow:update', { state: 'downloading', percent: 1, version: '0.0.20' })
    await advance(page, 30 * 60 * 1000, 60000)
    assert.equal(await count(page, 'check_update'), checks + 1)
    await emit(page, 'flow:update', { state: 'idle' })
    await advance(page, 30 * 60 * 1000, 60000)
    assert.equal(await count(page, 'check_update'), checks + 2)
    await check()
  })

  // ---- footer ----
  const LANGUAGES = [['de', 'de-AT'], ['en', 'en-GB']]
  const openFooter = async (lang, locale, options = {}) => {
    const opened = await openPage({ locale, answers: screenAnswers(lang), ...options })
    await signIn(opened.page)
    await hashIs(opened.page, '#/preflight')
    await opened.page.waitForSelector('.app-footer .status-indicator')
    return opened
  }
  const settled = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
  // The footer's parts (the VPN status, and each of the update banner's):
  // the texts of those that do not stay on one line, and how many lines the
  // parts take.
  const footerParts = (page) => page.evaluate(() => {
    const parts = [document.querySelector('.app-footer .footer-status'), ...document.querySelectorAll('.update-banner .part, .update-banner > *:not(.parts)')]
    const split = []
    const lines = []
    for (const part of parts) {
      const middles = []
      const walker = document.createTreeWalker(part, NodeFilter.SHOW_TEXT)
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const range = document.createRange()
        range.selectNodeContents(node)
        for (const r of range.getClientRects()) if (r.width > 0) middles.push((r.top + r.bottom) / 2)
      }
      if (middles.some((m) => Math.abs(m - middles[0]) > 3)) split.push(part.textContent.trim())
      const box = part.getBoundingClientRect()
      const middle = (box.top + box.bottom) / 2
      if (!lines.some((m) => Math.abs(m - middle) <= 3)) lines.push(middle)
    }
    return { split, lines: lines.length }
  })

  test('shell: the footer is one line where it fits and wraps only between whole parts, in both languages', async () => {
    for (const [lang, locale] of LANGUAGES) {
      const { page, check } = await openFooter(lang, locale, { followFit: false })
      for (const vpn of [{ state: 'connecting', step: 'tunnel_up' }, { state: 'reconnecting' }, connectedFlow]) {
        // The timeout's sentence alone is wider than the narrowest footers.
        const failures = [updateCheckOffline, 'update.check_timeout: 15'].map((message) => ({ state: 'error', phase: 'check', message }))
        for (const update of [{ state: 'idle' }, ...failures]) {
          await emit(page, 'flow:vpn', vpn)
          await emit(page, 'flow:update', update)
          for (const width of [720, 448, 380, 320]) {
            await page.setViewportSize({ width, height: 720 })
            await settled(page)
            const what = `${lang}, VPN ${vpn.state}, update ${update.state}, ${width} px`
            assert.deepEqual(await textFaults(page, '.app-footer'), [], what)
            const parts = await footerParts(page)
            assert.deepEqual(parts.split, [], `${what}: parts broken inside`)
            if (width === 720) assert.equal(parts.lines, 1, `${what}: one line where it fits`)
          }
        }
      }
      // The narrowest window did wrap, so the wrapping above was looked at.
      assert.ok((await footerParts(page)).lines > 1)
      await check()
    }
  })

  test('shell: the window follows the footer when it takes another line', async () => {
    const { page, check } = await openFooter('de', 'de-AT')
    // The last size asked for is the one the screen, header and footer need.
    const fitted = () => page.waitForFunction(() => {
      const h = (s) => document.querySelector(s).getBoundingClientRect().height
      const needed = Math.max(460, Math.ceil(h('.screen-shell') + 24 + h('.app-header') + h('.app-footer')))
      const asked = window.__fakeCore.calls.filter(([c]) => c === 'window_fit').at(-1)?.[1].height
      return asked === needed && asked
    }).then((handle) => handle.jsonValue())
    const before = await fitted()
    // "VPN: Wird wiederhergestellt" leaves the banner no room beside it.
    await emit(page, 'flow:vpn', { state: 'reconnecting' })
    await page.waitForFunction(() => document.querySelectorAll('.app-footer > *').length === 2 &&
      document.querySelector('.update-banner').getBoundingClientRect().top > document.querySelector('.footer-status').getBoundingClientRect().bottom - 1)
    assert.ok((await fitted()) > before)
    await check()
  })

  test('shell: a failed update check is a quiet note in the footer that keeps the version and offers the retry, in both languages', async () => {
    for (const [lang, locale] of LANGUAGES) {
      const { page, check } = await openFooter(lang, locale)
      await emit(page, 'flow:update', { state: 'error', phase: 'check', message: updateCheckOffline })
      await page.waitForSelector('.update-banner.kind-error')
      const footer = await text(page, '.app-footer')
      assert.match(footer, /v0\.0\.19/, lang)
      assert.equal(footer.match(/failed|fehlgeschlagen/gi)?.length, 1, `${lang}: ${footer}`)
      assert.doesNotMatch(footer, /Could not resolve host/, lang)
      // In the tone of the version beside it, not the error colour.
      const tones = await page.evaluate(() => {
        const colour = (value) => {
          const probe = document.createElement('span')
          probe.style.color = value
          document.body.append(probe)
          const c = getComputedStyle(probe).color
          probe.remove()
          return c
        }
        const note = getComputedStyle(document.querySelector('.update-banner .note')).color
        return { note, version: getComputedStyle(document.querySelector('.update-banner .version')).color, error: colour('var(--error-text)') }
      })
      assert.equal(tones.note, tones.version, `${lang}: ${JSON.stringify(tones)}`)
      assert.notEqual(tones.note, tones.error, lang)
      assert.deepEqual(await textFaults(page, '.app-footer'), [], lang)
      // The whole text, detail included, by pointer and by keyboard.
      for (const reach of [() => page.hover('.update-banner .note'), () => page.focus('.update-banner .note')]) {
        await page.mouse.move(0, 0)
        await page.evaluate(() => document.activeElement?.blur())
        await page.waitForSelector('.app-tooltip', { state: 'detached' })
        await reach()
        await page.waitForSelector('.app-tooltip.visible')
        assert.match(await text(page, '.app-tooltip'), /Could not resolve host: updates\.kestrawick\.at/, lang)
      }
      const checks = await count(page, 'check_update')
      await page.click(`.update-banner [aria-label="${lang === 'de' ? 'Erneut versuchen' : 'Try again'}"]`)
      await page.waitForFunction((n) => window.__fakeCore.count('check_update') > n, checks)
      await check()
    }
  })
})
