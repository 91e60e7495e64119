// Drives the client's real window through WebKitWebDriver (plain W3C
// WebDriver over fetch): the embedded interface loads from the client's own
// scheme, get_brand, get_version and get_locale reach the core through the
// bridge, the title is the brand's product name, and no page breaks the
// content security policy.
//   WD_URL=http://127.0.0.1:PORT CLIENT=<pallacor binary> node webdriver_check.mjs
import { check, driver } from './webdriver_session.mjs'

const client = process.env.CLIENT
const out = process.env.OUT

let session
try {
  session = await driver(process.env.WD_URL).open({
    alwaysMatch: {
      browserName: 'Pallacor',
      'webkitgtk:browserOptions': { binary: client, args: ['--automation'] },
    },
  }, out)
  const { run, runAsync, shoot } = session
  const waitFor = (script, what, tries = 100) => session.waitFor(script, what, tries / 10)

  const url = await session.call('GET', '/url')
  check(url.startsWith('pallacor://localhost/'), `page comes from the client's scheme (${url})`)
  await waitFor('return !!window.gateway && !!document.querySelector("[data-screen]")', 'the interface to start')
  check(await run('return location.hash') === '#/login', 'signed out, the interface shows #/login')

  const core = await runAsync(`
    const done = arguments[arguments.length - 1];
    const b = window.__PALLACOR__;
    Promise.all([b.invoke('get_brand'), b.invoke('get_version'), b.invoke('get_locale')])
      .then(([brand, version, locale]) => done({ brand, version, locale }), (e) => done({ error: String(e) }));`)
  check(!core.error, 'get_brand, get_version and get_locale answered by the core' + (core.error ? ': ' + core.error : ''))
  check(typeof core.brand?.product?.name === 'string' && core.brand.product.name !== '', 'the brand has a product name')
  check(core.version === '0.0.19', `version ${core.version}`)
  check(core.locale === 'de' || core.locale === 'en', `locale ${core.locale}`)
  const title = await session.call('GET', '/title')
  check(title === core.brand.product.name, `title is the product name (${title})`)
  const facade = await run('return [gateway.brandData && gateway.brandData.product.name, gateway.appVersion, gateway.locale, document.documentElement.lang]')
  check(facade[0] === core.brand.product.name && facade[1] === core.version && facade[2] === core.locale,
    'the start-up fetched the same values through the facade')
  check(['de', 'en'].includes(facade[3]), `<html lang> set by the start-up (${facade[3]})`)
  check(await run('return getComputedStyle(document.querySelector(".app-header")).display') === 'flex', 'the style sheet applied')
  // A link the page clicks open in a new window goes nowhere: no window, and
  // (checked by webdriver_test.sh at the end) no connection to its host.
  await run(`const a = document.createElement('a'); a.href = 'http://127.0.0.1:81/new-window-probe';
    a.target = '_blank'; document.body.append(a); a.click(); a.remove();`)
  await waitFor('return !!document.querySelector("#login-email")', 'the sign-in form')
  await shoot('login')

  // Every screen's chunk loads under the policy; then a refused inline
  // script shows that the policy is in force and the detector hears it.
  // The sizes the page asks for, with the screens it showed then.
  await run(`window.__asked = [];
    const ask = gateway.fitWindow;
    gateway.fitWindow = (width, height) => {
      const shown = [...document.querySelectorAll('[data-screen]')].map((el) =>
        el.dataset.screen + (el.closest('.fade-slide-leave-active') ? ' (leaving)' : ''));
      window.__asked.push({ width, height, shown: shown.join(', ') });
      return ask(width, height);
    };`)
  await run(`window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));`)
  for (const [hash, screen] of [['#/support', 'support'], ['#/support?focus=devices', 'support'], ['#/login', 'login']]) {
    await run('location.hash = arguments[0]', [hash])
    await waitFor(`return !!document.querySelector('[data-screen="${screen}"]')`, `screen ${screen}`)
    if (hash === '#/support') {
      await waitFor('return !!document.querySelector(".about")', 'the support screen')
      await shoot('support')
    }
  }
  const clean = await run('return window.__violations')
  check(clean.length === 0, 'no policy violation' + (clean.length ? ': ' + clean.join(', ') : ''))
  await run(`const el = document.createElement('script'); el.textContent = 'window.__inline = 1'; document.body.append(el);`)
  await waitFor('return window.__violations.length > 0', 'the refused inline script to be reported', 30)
  check(await run('return window.__inline === undefined'), 'an inline script is refused by the policy')
  // Whatever the policy text allows, the shell itself refuses requests to
  // anything but the client's scheme (webdriver_test.sh serves port 80).
  const probe = await runAsync(`
    const done = arguments[arguments.length - 1];
    fetch('http://ipc.localhost/filter-probe', { mode: 'no-cors' }).then(() => done('reached'), () => done('refused'));`)
  check(probe === 'refused', 'a request to http://ipc.localhost/ is refused by the shell')
  // The page has fitted the window to the sign-in screen (once that shows
  // alone, after the fade from the support screen), so its own fit does not
  // come after the calls below.
  await waitFor(`const a = window.__asked[window.__asked.length - 1];
    return !!a && a.shown === 'login' && innerWidth === a.width && innerHeight === a.height`,
  'the window fitted to the sign-in screen', 100)
  // window_fit on the real window: it takes the width asked for, and a bad
  // width is refused before anything is touched.
  const fit = await runAsync(`
    const done = arguments[arguments.length - 1];
    const b = window.__PALLACOR__;
    b.invoke('window_fit', { width: 1.5, height: 600 }).then(() => done({ bad: 'resolved' }), (e) => {
      b.invoke('window_fit', { width: 500, height: 600 }).then((v) => done({ bad: String(e), ok: v }), (e2) => done({ bad: String(e), error: String(e2) }))
    });`)
  check(String(fit.bad).includes('width'), `window_fit with width 1.5 refused naming width (${fit.bad})`)
  check(fit.ok === null && !fit.error, 'window_fit 500 x 600 answered null' + (fit.error ? ': ' + fit.error : ''))
  await waitFor('return window.innerWidth === 500', 'the window to become 500 wide (now ' +
    await run('return window.innerWidth + " x " + window.innerHeight') + ')', 50)
  check(true, 'the window became 500 logical pixels wide')
  console.log('webdriver check passed')
} finally {
  if (session) await session.close()
}
