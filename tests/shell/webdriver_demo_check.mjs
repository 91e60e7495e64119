// The demo client's real window against the demo's peers, driven through
// WebKitWebDriver attached to it: sign-in through the provider's page (the
// client's opener hands the page to the browser double), preflight with
// every check passed, connect, the dashboard with live counters and timer,
// disconnect (the disconnecting screen while the service holds the
// tear-down, then back, and never a word of restoring the connection; the
// window's new size only around the disconnecting screen alone),
// sign-out. Each step leaves a screenshot in OUT, and
// at each screen the GTK window takes the size the page asked for through
// window_fit.
//   WD_URL=http://127.0.0.1:PORT OUT=<folder> VPN_PID=<service double> EMAIL=<address> node webdriver_demo_check.mjs
import { check, driver } from './webdriver_session.mjs'

const out = process.env.OUT
const vpnPid = Number(process.env.VPN_PID)
const email = process.env.EMAIL

let session
try {
  // Attached to the running client, which the driver names.
  session = await driver(process.env.WD_URL).open({}, out)
  const { run, waitFor, shoot } = session
  check(session.capabilities.browserName === 'Pallacor', `attached to the client (${session.capabilities.browserName})`)
  const el = async (css) => Object.values(await session.call('POST', '/element', { using: 'css selector', value: css }))[0]
  const click = async (css) => session.call('POST', `/element/${await el(css)}/click`, {})
  const type = async (css, text) => session.call('POST', `/element/${await el(css)}/value`, { text })
  const screen = (name, seconds = 30) =>
    waitFor(`return !!document.querySelector('[data-screen="${name}"]') && location.hash.startsWith('#/${name}')`,
      async () => `the ${name} screen (at ${await run('return location.hash')})`, seconds)

  await waitFor('return !!window.gateway && !!document.querySelector("#login-email")', 'the sign-in form', 30)
  check(await session.call('GET', '/title') === 'Pallacor Demo', 'the window shows the demo brand')
  // Every size the page asks for from now on, in order.
  // The screens the page shows, the one a transition takes away marked, and
  // the dashboard's card without a session.
  await run(`
    window.__shown = () => [...document.querySelectorAll('[data-screen]')].map((el) =>
      el.dataset.screen + (el.classList.contains('no-session') ? ' without session' : '') +
      (el.closest('.fade-slide-leave-active') ? ' (leaving)' : ''));`)
  // Every size the page asks for from now on, in order, and what it showed
  // at that moment.
  await run(`
    window.__fits = [];
    window.__fitsShown = [];
    const ask = gateway.fitWindow;
    gateway.fitWindow = (width, height) => {
      window.__fits.push([width, height]);
      window.__fitsShown.push({ size: width + ' x ' + height, shown: window.__shown() });
      return ask(width, height);
    };`)

  // The GTK window follows the page: its size (the outer size WebDriver
  // reads from GTK, and the page's viewport, the window being frameless) is
  // the size the page asks for the screen shown. Outside the dashboard that
  // is worked out here from the same measurements the page takes (one
  // column, at least 460 high, at most the screen less 32); the dashboard's
  // columns of workplaces make it the last size the page asked, once it
  // asked one for the dashboard shown alone.
  const wantedSize = `
    const h = (el) => el.getBoundingClientRect().height;
    const leaving = (el) => !!el.closest('.fade-slide-leave-active');
    const shell = [...document.querySelectorAll('.screen-shell')].find((el) => !leaving(el));
    const onDashboard = [...document.querySelectorAll('[data-screen="dashboard"]')].some((el) => !leaving(el));
    const fits = window.__fits;
    let want = null;
    if (onDashboard) {
      const last = window.__fitsShown[window.__fitsShown.length - 1];
      want = last && last.shown.join(', ') === 'dashboard' ? fits[fits.length - 1] : null;
    }
    else if (shell) {
      const max = Math.max(460, Math.floor(screen.availHeight) - 32);
      const needed = Math.ceil(h(shell) + 24 + h(document.querySelector('.app-header')) + h(document.querySelector('.app-footer')));
      want = [448, Math.min(Math.max(460, needed), max)];
    }
    // The core keeps the window inside the work area (the whole screen here).
    if (want) want = [Math.min(want[0], screen.availWidth), Math.min(want[1], screen.availHeight)];
    const asked = !want || fits.length === 0 || fits.some((f) => f[0] === want[0] && f[1] === want[1]);`
  // The page may still be settling: the sizes count once the wanted size,
  // the viewport and GTK's window agree, with no new ask between the reads.
  const fitsWindow = async (what) => {
    const state = () => run(`${wantedSize} return { want, asked, count: fits.length, view: [innerWidth, innerHeight] }`)
    const same = (a, b) => !!a && !!b && a[0] === b[0] && a[1] === b[1]
    const deadline = Date.now() + 15000
    for (;;) {
      // Two frames first: a size change of the content reaches the page's
      // size observer, and so its ask, within them.
      await session.settle()
      const before = await state()
      const rect = await session.call('GET', '/window/rect')
      const after = await state()
      if (before.count === after.count && before.asked && same(before.want, after.want) && same(before.want, before.view) &&
          same(before.want, [rect.width, rect.height])) {
        check(true, `${what}: the GTK window is ${rect.width} x ${rect.height}, as the page asked`)
        return
      }
      if (Date.now() > deadline)
        throw new Error(`${what}: the window did not take the asked size: ${JSON.stringify({ before, rect })}, ` +
          `asked ${JSON.stringify(await run('return window.__fits'))}`)
      await new Promise((r) => setTimeout(r, 100))
    }
  }

  await fitsWindow('sign-in')
  await shoot('01-sign-in')

  // Sign-in: the address typed into the real field, the real button pressed;
  // the core opens the provider's page through the desktop's browser, which
  // is the browser double here. After a sign-in in the window, the client
  // runs preflight and connects by itself once every check passed: the
  // preflight screen may pass quickly, so the screens and the preflight
  // results are recorded as they show.
  await run(`
    window.__summaries = [];
    window.__screens = ['login'];
    new MutationObserver(() => {
      const shown = document.querySelector('[data-screen]:not(.fade-slide-leave-active):not(.fade-slide-leave-active *)')?.dataset.screen;
      if (shown && window.__screens[window.__screens.length - 1] !== shown) window.__screens.push(shown);
      const checks = document.querySelectorAll('[data-screen="preflight"] .check[data-check]');
      const ok = document.querySelectorAll('[data-screen="preflight"] .check.check-ok');
      const summary = document.querySelector('[data-screen="preflight"] [data-role="summary"]')?.textContent.trim();
      const seen = summary && checks.length + ' ' + ok.length + ' ' + summary;
      if (seen && window.__summaries[window.__summaries.length - 1] !== seen) window.__summaries.push(seen);
    }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });`)
  await type('#login-email', email)
  await waitFor('return !document.querySelector("button.submit").disabled', 'the sign-in button to be enabled')
  await click('button.submit')
  await screen('preflight')
  check(await run('return document.body.innerText.includes(arguments[0])', [email]),
    `signed in: the address ${email} shows in the header`)
  const allPassed = 'return window.__summaries.find((s) => /^5 5 .*5\\D+5/.test(s))'
  const passed = await waitFor(allPassed, async () => `every preflight check to pass (seen: ${await run('return window.__summaries')})`, 30)
  check(true, `preflight after the sign-in: 5 of 5 checks passed ("${passed.replace(/^5 5 /, '')}")`)

  // The connection comes up by itself; the dashboard with the session.
  const dashboard = async (what) => {
    await screen('dashboard', 60)
    // Done once the workplaces and web applications of the gateway double
    // and the tunnel's crypto badges (more than the one always there) show.
    await waitFor(`return !!document.querySelector('[data-role="timer"]') && !!document.querySelector('.wp-list')
      && !!document.querySelector('.web-apps .app-row') && document.querySelectorAll('.badge').length > 1`,
      `the connected dashboard with its workplaces (${what})`, 30)
  }
  await dashboard('after the sign-in')
  check(true, 'connected after the sign-in without a click')
  // The start's update check asked the demo's update server double on
  // loopback, which offers this very version: no failure in the footer.
  await waitFor(`return !!document.querySelector('.update-banner .current')
    && !document.querySelector('.update-banner.kind-error')`,
    async () => `the footer to read the latest version (it reads "${await run(
      "return document.querySelector('.update-banner')?.textContent.trim()")}")`, 20)
  check(true, 'the footer: the latest version, checked against the update server double')

  // Live: the timer ticks and the counters move (two polls of the counters).
  const stats = `
    const q = (css) => document.querySelector(css)?.textContent.trim() ?? null;
    const now = { timer: q('[data-role="timer"]'), down: q('[data-role="down"]'), up: q('[data-role="up"]'),
                  totals: document.querySelector('.traffic')?.getAttribute('aria-label') ?? null,
                  host: q('[data-role="host"]'), vpnIp: q('[data-role="vpn-ip"]') };`
  const first = await run(stats + 'return now')
  check(/^\d{2}:\d{2}:\d{2}$/.test(first.timer), `the session timer shows ${first.timer}`)
  check(first.vpnIp === '10.8.0.2', `the VPN address ${first.vpnIp}`)
  const moving = await waitFor(stats + `
    const was = arguments[0];
    return now.timer !== was.timer && now.totals !== was.totals && !/^0 B/.test(now.down) && !/^0 B/.test(now.up) && now;`,
  async () => `the dashboard to go live (was ${JSON.stringify(first)}, now ${JSON.stringify(await run(stats + 'return now'))})`, 20, [first])
  check(true, `live: timer ${first.timer} -> ${moving.timer}; rates ${moving.down} down, ${moving.up} up; ${moving.totals}`)
  await fitsWindow('dashboard')
  await shoot('02-dashboard')

  // Disconnect: the service double holds the tear-down, so the
  // disconnecting screen stays until this test lets it go. From the click
  // on, every text the page shows is kept: a disconnect the user asked for
  // is never told as the connection being restored (the dashboard's
  // restoring card, in either language).
  await run(`
    const restoring = ['Verbindung wird wiederhergestellt', 'Restoring the connection'];
    window.__restoring = [];
    window.__screensBefore = window.__screens.length;
    new MutationObserver((records) => {
      for (const r of records) {
        for (const n of [...r.addedNodes, r.target]) {
          const text = n.textContent ?? '';
          if (restoring.some((w) => text.includes(w))) window.__restoring.push(text.trim().slice(0, 80));
        }
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true });`)
  // Every frame from the click on: the page's size and what it shows. The
  // window takes the disconnecting screen's size only once that screen shows
  // alone: no frame of the dashboard cut to the new size, or of the
  // dashboard without its session (its card alone in the window).
  await run(`
    window.__frames = [];
    window.__framesFrom = window.__fitsShown.length;
    const log = () => {
      window.__frames.push({ size: innerWidth + ' x ' + innerHeight, shown: window.__shown().join(', ') });
      if (!window.__framesDone) requestAnimationFrame(log);
    };
    requestAnimationFrame(log);`)
  await click('[data-screen="dashboard"] button.orb')
  await screen('disconnecting')
  await fitsWindow('disconnecting')
  const { frames, asked } = await run(`
    window.__framesDone = true;
    return { frames: window.__frames, asked: window.__fitsShown.slice(window.__framesFrom) };`)
  const dashboardSize = frames[0].size
  check(asked.length > 0 && asked.every((a) => a.shown.join(', ') === 'disconnecting'),
    `the disconnecting screen's size asked for once it showed alone (${JSON.stringify(asked)})`)
  const wrong = frames.filter((f) => f.shown.includes('without session') ||
    (f.size !== dashboardSize && f.shown !== 'disconnecting'))
  check(wrong.length === 0, `${frames.length} frames from the click on: the dashboard at ${dashboardSize}, ` +
    `the disconnecting screen at ${frames.at(-1).size}, nothing between (wrong: ${JSON.stringify(wrong)})`)
  await shoot('03-disconnecting')
  process.kill(vpnPid, 'SIGUSR1')
  await screen('preflight', 30)
  const afterClick = await run('return window.__screens.slice(window.__screensBefore)')
  check(afterClick.join(' ') === 'disconnecting preflight',
    `from the click on: the disconnecting screen, then preflight (shown: ${afterClick.join(' ')})`)
  const restoringSeen = await run('return window.__restoring')
  check(restoringSeen.length === 0, `no restoring shown while disconnecting (seen: ${JSON.stringify(restoringSeen)})`)
  check(true, 'back on the preflight screen after the tear-down')

  // Preflight again, now without a connect of its own: every check, then
  // connect with the orb.
  await waitFor(`return document.querySelectorAll('.check[data-check]').length === 5 &&
    document.querySelectorAll('.check.check-ok').length === 5`,
  async () => `five passed checks (${await run('return window.__summaries')})`, 30)
  await fitsWindow('preflight')
  await shoot('04-preflight')
  await waitFor('const b = document.querySelector("[data-screen=preflight] button.orb"); return b && !b.disabled', 'the connect button')
  await click('[data-screen="preflight"] button.orb')
  await dashboard('after the connect button')
  check(true, 'connected with the connect button')
  await fitsWindow('dashboard after the connect button')
  await shoot('05-connected')

  // Sign-out from the header, while connected: the client takes the tunnel
  // down first (the service double lets each held tear-down go while this
  // waits), then shows the sign-in form.
  await click('button[data-action="logout"]')
  await waitFor(`return location.hash.startsWith('#/login') && !!document.querySelector('#login-email')
      && !document.querySelector('button[data-action="logout"]')`,
  async () => `the sign-in form after the sign-out (at ${await run('return location.hash')})`, 30, [],
  () => process.kill(vpnPid, 'SIGUSR1'))
  await fitsWindow('sign-in after the sign-out')
  await shoot('06-signed-out')
  console.log('screens shown:', (await run('return window.__screens')).join(' '))
  console.log('sizes asked:', JSON.stringify(await run('return window.__fits')))
  console.log('webdriver demo check passed')
} finally {
  if (session) await session.close()
}
