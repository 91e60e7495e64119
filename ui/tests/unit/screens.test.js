// What the screens show around a connection's start and end: the page
// mounted on the real store, router and catalogues, driven by the core's
// events in the order the core sends them.
import { describe, it, expect, afterEach } from 'vitest'
import { defineComponent, h, nextTick } from 'vue'
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { RouterView, createMemoryHistory } from 'vue-router'
import { createGateway } from '../../src/gateway.js'
import { createAppRouter } from '../../src/router/index.js'
import { useGatewayStore } from '../../src/stores/gateway.js'
import { resetWorkplaceList } from '../../src/stores/workplaceList.js'
import { i18n, t } from '../../src/i18n.js'
import DashboardView from '../../src/views/DashboardView.vue'
import PreflightView from '../../src/views/PreflightView.vue'
import { createFakeBridge, flush } from './fakeBridge.js'

const user = { sub: 'u1', name: 'Ada', email: 'ada@example.org', groups: [], rdpservers: [], sshservers: [] }
const connected = { state: 'connected', since: 100, server: 'vpn1:1194', vpnIp: '10.8.0.2', gateway: '10.8.0.1' }
const ready = { state: 'ready', checks: [{ name: 'preflight.service', ok: true, detail: 'preflight.ready' }] }
const settle = async () => { for (let i = 0; i < 5; i++) await flush() }
// The orb sets a trailing ellipsis with a no-break space.
const words = (text) => text.replace(/\u00a0/g, ' ').trim()

let bridge
let wrapper
function setup() {
  bridge = createFakeBridge({
    answers: {
      flow_snapshot: new Promise(() => {}),
      vpn_disconnect: new Promise(() => {}), // the core answers once the tear-down is done
      preflight_run: null,
      get_stats: null,
      get_ping: null,
      vpn_crypto: {},
      rdp_list: { available: false, tenants: [], files: [] },
      web_apps_list: [],
    },
  })
  globalThis.gateway = createGateway(bridge).gateway
  const pinia = createPinia()
  setActivePinia(pinia)
  return { pinia, store: useGatewayStore() }
}
// The store's subscriptions are acknowledged asynchronously.
async function started() {
  const s = setup()
  await settle()
  return s
}

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  delete globalThis.gateway
  resetWorkplaceList()
})

describe('a disconnect the user asked for', () => {
  // A navigation loads the target screen's component the first time.
  const until = async (what, test) => {
    for (let i = 0; i < 3000 && !test(); i++) await new Promise((r) => setTimeout(r, 5))
    expect(test(), what).toBe(true)
  }

  it('shows the disconnecting screen for the whole wait and never says the connection is being restored', async () => {
    const { pinia, store } = await started()
    const router = createAppRouter(() => store, createMemoryHistory())
    store.setRouter(router)
    const Root = defineComponent({ render: () => h(RouterView) })
    wrapper = mount(Root, { attachTo: document.body, global: { plugins: [pinia, router, i18n] } })
    const shown = (name) => router.currentRoute.value.path === `/${name}` && wrapper.find(`[data-screen="${name}"]`).exists()

    bridge.emit('flow:vpn', connected)
    bridge.emit('gateway:state-change', { screen: 'dashboard', user, error: null })
    await until('the connected dashboard', () => shown('dashboard') && wrapper.find('.orb').exists())

    // Every text the page shows from the click on.
    const restoring = [t('dashboard.restoring'), t('vpnStatus.reconnecting')]
    const seen = []
    const observer = new MutationObserver((records) => {
      for (const r of records) {
        for (const n of [...r.addedNodes, r.target]) seen.push(n.textContent ?? '')
      }
    })
    observer.observe(document.body, { subtree: true, childList: true, characterData: true })

    await wrapper.find('[data-screen="dashboard"] button.orb').trigger('click')
    expect(bridge.calls.map(([c]) => c)).toContain('vpn_disconnect')
    // The core announces the screen, then the service accepts at once and
    // the flow follows, before the screen's component has even loaded.
    bridge.emit('gateway:state-change', { screen: 'disconnecting' })
    bridge.emit('flow:vpn', { state: 'disconnecting' })
    await until('the disconnecting screen', () => shown('disconnecting'))
    // The wait: the tunnel reports down; only the core's next notice moves on.
    bridge.emit('flow:vpn', { state: 'disconnected' })
    await settle()
    expect(shown('disconnecting')).toBe(true)
    bridge.emit('gateway:state-change', { screen: 'preflight', error: null })
    await until('the preflight screen', () => shown('preflight'))
    await settle()
    observer.disconnect()

    expect(seen.filter((text) => restoring.some((r) => text.includes(r)))).toEqual([])
  })

  // The dashboard without a session: only a real restoring says so.
  it.each([
    [{ state: 'reconnecting', attempt: 1 }, null, 'dashboard.restoring', 'connecting'],
    [{ state: 'disconnected' }, 'app.recovering', 'dashboard.restoring', 'connecting'],
    [{ state: 'error', message: 'vpn.service_lost' }, 'app.recovering', 'dashboard.restoring', 'connecting'],
    [{ state: 'disconnecting' }, null, 'vpnStatus.disconnecting', 'connecting'],
    [{ state: 'disconnected' }, null, 'vpnStatus.disconnected', 'disconnected'],
    [{ state: 'error', message: 'vpn.service_lost' }, null, 'vpnStatus.error', 'error'],
    [{ state: 'connecting', step: 'resolving' }, null, 'vpnStatus.connecting', 'connecting'],
  ])('the no-session card for %j with the error %s says %s', async (flow, error, label, dot) => {
    const { pinia, store } = await started()
    bridge.emit('flow:vpn', flow)
    if (error) store.setError(error)
    wrapper = mount(DashboardView, { global: { plugins: [pinia, i18n] } })
    await nextTick()
    expect(words(wrapper.find('.status-card .label').text())).toBe(words(t(label)))
    expect(wrapper.find('.status-card .dot').classes()).toContain(`status-${dot}`)
  })
})

describe('the connect orb', () => {
  // [VPN flow, preflight flow, tone, title key, progress ring or null, spinning, enabled]
  it.each([
    [{ state: 'disconnected' }, ready, 'ready', 'preflight.connect', null, false, true],
    [{ state: 'disconnected' }, { state: 'failed', checks: [], blocker: 'preflight.unreachable: x' }, 'blocked', 'preflight.connect', null, false, false],
    [{ state: 'disconnected' }, { state: 'running' }, 'blocked', 'preflight.connect', null, false, false],
    [{ state: 'error', message: 'vpn.connect_timeout' }, ready, 'ready', 'preflight.connect', null, false, true],
    [{ state: 'connecting', step: 'resolving' }, ready, 'active', 'preflight.connecting', 25, true, false],
    [{ state: 'connecting', step: 'tunnel_up' }, ready, 'active', 'preflight.connecting', 92, true, false],
    [{ state: 'auth_pending', challenge_url: 'https://sso.example/x' }, ready, 'active', 'preflight.connecting', 55, true, false],
    [{ state: 'reconnecting', attempt: 1 }, ready, 'active', 'preflight.connecting', 75, true, false],
    [connected, ready, 'on', 'vpnStatus.connected', 100, false, false],
    [{ ...connected, state: 'interrupted', interruptedAt: 160 }, ready, 'active', 'vpnStatus.interrupted', 100, true, false],
    [{ ...connected, state: 'auth_required', deadline: 4000000000 }, ready, 'active', 'vpnStatus.connected', 100, true, false],
    [{ state: 'disconnecting' }, ready, 'active', 'disconnecting.orb', null, true, false],
  ])('for %j (preflight %j): tone %s, %s', async (vpn, preflight, tone, title, progress, spinning, enabled) => {
    const { pinia } = await started()
    bridge.emit('flow:preflight', preflight)
    bridge.emit('flow:vpn', vpn)
    wrapper = mount(PreflightView, { global: { plugins: [pinia, i18n] } })
    await settle() // the screen's own first preflight run has ended
    const orb = wrapper.find('.orb-wrap')
    expect(orb.classes()).toContain(`tone-${tone}`)
    expect(words(wrapper.find('.orb-title').text())).toBe(words(t(title)))
    expect(wrapper.find('button.orb').element.disabled).toBe(!enabled)
    expect(wrapper.find('.orb-spinner').exists()).toBe(spinning)
    const ring = wrapper.find('.ring-bar')
    if (progress === null) {
      expect(ring.exists()).toBe(false)
    } else {
      const circumference = 2 * Math.PI * 92
      const shown = 100 * (1 - Number(ring.attributes('stroke-dashoffset')) / circumference)
      expect(shown).toBeCloseTo(progress, 5)
    }
  })
})
