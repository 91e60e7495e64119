// The shell around the screens: the window's size and the screen it is for
// arrive together, and the footer's last words are drawn before the core
// ends the client for an installer. The whole page (shell, store, router, screens) is
// mounted on a fake core, driven by the core's events in the order and
// tasks in which the core sends them.
import { describe, it, expect, afterEach } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory } from 'vue-router'
import { createGateway } from '../../src/gateway.js'
import { createAppRouter, loadScreens } from '../../src/router/index.js'
import { useGatewayStore } from '../../src/stores/gateway.js'
import { resetWorkplaceList } from '../../src/stores/workplaceList.js'
import { i18n, t } from '../../src/i18n.js'
import App from '../../src/App.vue'
import UpdateBanner from '../../src/components/UpdateBanner.vue'
import { createFakeBridge, flush } from './fakeBridge.js'

const user = { sub: 'u1', name: 'Ada', email: 'ada@example.org', groups: [], rdpservers: [], sshservers: [] }
const connected = { state: 'connected', since: 100, server: 'vpn1:1194', vpnIp: '10.8.0.2', gateway: '10.8.0.1' }

// The page has no layout here: each screen's frame gets a height of its own
// (the screen offers 1024 x 768), so that each screen asks for a size of its
// own: the dashboard 448 x 736 (all the screen gives), the disconnecting
// screen 448 x 460.
const HEIGHTS = { dashboard: 700, disconnecting: 300 }
const realRect = Element.prototype.getBoundingClientRect
function fakeLayout() {
  Element.prototype.getBoundingClientRect = function rect() {
    let height = 0
    if (this.matches('.app-header')) height = 53
    else if (this.matches('.app-footer')) height = 36
    else if (this.matches('.screen-shell')) height = HEIGHTS[this.closest('[data-screen]')?.dataset.screen] ?? 400
    return { x: 0, y: 0, left: 0, top: 0, right: 448, bottom: height, width: 448, height }
  }
}

// What the page shows: its screens, a leaving one marked, and the
// dashboard's card without a session.
function shown() {
  return [...document.querySelectorAll('[data-screen]')].map((el) => {
    let name = el.dataset.screen
    if (el.classList.contains('no-session')) name += ' without session'
    return el.closest('.fade-slide-leave-active') ? `${name} (leaving)` : name
  })
}

let wrapper = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  Element.prototype.getBoundingClientRect = realRect
  delete globalThis.gateway
  delete globalThis.__PALLACOR__
  resetWorkplaceList()
})

describe('the window size after the disconnect button', () => {
  const until = async (what, test) => {
    for (let i = 0; i < 3000 && !test(); i++) await new Promise((r) => setTimeout(r, 5))
    expect(test(), what).toBe(true)
  }

  it('follows the disconnecting screen once it shows alone, and the dashboard never loses its session first', async () => {
    // Each size the page asks for, with what the page showed at that moment.
    const fits = []
    const bridge = createFakeBridge({
      answers: {
        flow_snapshot: new Promise(() => {}),
        get_state: new Promise(() => {}),
        check_update: { available: false },
        vpn_disconnect: new Promise(() => {}), // the core answers once the tear-down is done
        get_stats: null,
        get_ping: null,
        vpn_crypto: {},
        rdp_list: { available: false, tenants: [], files: [] },
        web_apps_list: [],
        window_fit: ({ width, height }) => {
          fits.push({ size: `${width} x ${height}`, shown: shown() })
          return null
        },
      },
    })
    globalThis.__PALLACOR__ = bridge
    globalThis.gateway = createGateway(bridge).gateway
    fakeLayout()
    const pinia = createPinia()
    setActivePinia(pinia)
    const store = useGatewayStore()
    for (let i = 0; i < 5; i++) await flush()
    const router = createAppRouter(() => store, createMemoryHistory())
    store.setRouter(router)
    wrapper = mount(App, {
      attachTo: document.body,
      global: { plugins: [pinia, router, i18n], stubs: { transition: false } },
    })

    bridge.emit('flow:vpn', connected)
    bridge.emit('gateway:state-change', { screen: 'dashboard', user, error: null })
    await until('the dashboard at its size', () =>
      shown().join() === 'dashboard' && fits.at(-1)?.size === '448 x 736')
    // The user does not click within the first moments: every screen is
    // loaded by then.
    await loadScreens()

    // Every screen the page shows from the click on.
    const seen = []
    const observer = new MutationObserver(() => {
      const now = shown().join(', ')
      if (seen.at(-1) !== now) seen.push(now)
    })
    observer.observe(document.body, { subtree: true, childList: true, attributes: true })
    const before = fits.length
    await wrapper.find('[data-screen="dashboard"] button.orb').trigger('click')
    expect(bridge.calls.map(([c]) => c)).toContain('vpn_disconnect')
    // The core names the screen, then the flow follows in a task of its own.
    bridge.emit('gateway:state-change', { screen: 'disconnecting' })
    await new Promise((r) => setTimeout(r, 0))
    bridge.emit('flow:vpn', { state: 'disconnecting' })
    await until('the disconnecting screen at its size', () => fits.length > before && shown().join() === 'disconnecting')
    for (let i = 0; i < 10; i++) await new Promise((r) => requestAnimationFrame(r))
    observer.disconnect()

    expect(fits.slice(before)).toEqual([{ size: '448 x 460', shown: ['disconnecting'] }])
    expect(seen.filter((s) => s.includes('without session'))).toEqual([])
  })
})

describe('the update banner before the client ends for the installer', () => {
  it('says it shows "installing" once a frame with it has been drawn, and only for applying', async () => {
    // Each word the page gives, with the banner's text and the frames drawn
    // since the flow turned to applying.
    const words = []
    let frames = 0
    let framesAtApplying = null
    const bridge = createFakeBridge({
      answers: {
        flow_snapshot: new Promise(() => {}),
        update_applying_shown: () => {
          words.push({ text: wrapper.text(), frames: frames - framesAtApplying })
          return null
        },
      },
    })
    globalThis.gateway = createGateway(bridge).gateway
    const pinia = createPinia()
    setActivePinia(pinia)
    useGatewayStore()
    for (let i = 0; i < 5; i++) await flush()
    wrapper = mount(UpdateBanner, { props: { currentVersion: '0.0.19' }, global: { plugins: [pinia, i18n] } })
    let counting = true
    const tick = () => {
      frames += 1
      if (counting) requestAnimationFrame(tick)
    }
    requestAnimationFrame(tick)
    const waitFrames = async (n) => {
      for (let i = 0; i < n; i++) await new Promise((r) => requestAnimationFrame(r))
    }

    // Downloaded and verified: "installing" shows, but the core waits for
    // applying, which follows once the installer is written.
    bridge.emit('flow:update', { state: 'downloading', percent: 94, version: '0.0.20' })
    bridge.emit('flow:update', { state: 'ready', version: '0.0.20' })
    await waitFrames(4)
    expect(wrapper.text()).toBe(t('update.installing'))
    expect(words).toEqual([])

    framesAtApplying = frames
    bridge.emit('flow:update', { state: 'applying' })
    for (let i = 0; i < 100 && words.length === 0; i++) await waitFrames(1)
    await waitFrames(4)
    counting = false
    expect(words).toHaveLength(1)
    expect(words[0].text).toBe(t('update.installing'))
    expect(words[0].frames).toBeGreaterThanOrEqual(2)
  })
})
