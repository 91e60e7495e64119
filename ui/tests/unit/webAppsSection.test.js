import { describe, it, expect, beforeEach, afterEach } from 'vitest'
import { mount } from '@vue/test-utils'
import WebAppsSection from '../../src/components/WebAppsSection.vue'
import { createGateway } from '../../src/gateway.js'
import { i18n } from '../../src/i18n.js'
import { createFakeBridge, fail, flush } from './fakeBridge.js'

const apps = [
  { id: 'wiki', name: 'Intranet-Wiki', host: 'wiki.intern.example' },
  { id: 'jira', name: 'Tickets', host: 'tickets.intern.example' },
]
let bridge
// web_app_open answers stay open until the test settles them.
let pendingOpens
async function mountWith(list) {
  pendingOpens = []
  bridge = createFakeBridge({
    answers: {
      web_apps_list: list,
      web_app_open: () => new Promise((resolve, reject) => pendingOpens.push({ resolve, reject })),
    },
  })
  globalThis.gateway = createGateway(bridge).gateway
  const wrapper = mount(WebAppsSection, { global: { plugins: [i18n] } })
  await flush()
  return wrapper
}
const opens = () => bridge.calls.filter(([c]) => c === 'web_app_open')
const pill = (w, id) => w.find(`[data-app="${id}"] button`)

beforeEach(() => { i18n.global.locale.value = 'en' })
afterEach(() => {
  delete globalThis.gateway
  i18n.global.locale.value = 'de'
})

describe('web applications section', () => {
  it.each([
    ['an empty list', []],
    ['a failed listing', fail('web_apps.not_connected')],
  ])('shows nothing at all for %s', async (_, list) => {
    const w = await mountWith(list)
    expect(w.find('.web-apps').exists()).toBe(false)
    expect(w.text()).toBe('')
  })

  it('opens one application at a time, marking the one being opened', async () => {
    const w = await mountWith(apps)
    expect(w.findAll('.app-row').map((r) => r.text())).toEqual([
      expect.stringContaining('Intranet-Wiki'), expect.stringContaining('Tickets'),
    ])
    await pill(w, 'wiki').trigger('click')
    expect(opens()).toEqual([['web_app_open', { id: 'wiki' }]])
    expect(pill(w, 'wiki').attributes('aria-busy')).toBe('true')
    expect(pill(w, 'jira').attributes('aria-busy')).toBe('false')
    expect([pill(w, 'wiki'), pill(w, 'jira')].every((b) => b.attributes('disabled') !== undefined)).toBe(true)
    // A second open while one runs is refused, also when the button is
    // reached despite being disabled.
    w.vm.$.setupState.open(apps[1])
    await flush()
    expect(opens()).toHaveLength(1)
    pendingOpens[0].resolve(null)
    await flush()
    expect(pill(w, 'jira').attributes('disabled')).toBeUndefined()
    expect(pill(w, 'wiki').attributes('aria-busy')).toBe('false')
    await pill(w, 'jira').trigger('click')
    expect(opens().map(([, a]) => a.id)).toEqual(['wiki', 'jira'])
  })

  it('shows a failed open as an error line under the list until the next open', async () => {
    const w = await mountWith(apps)
    await pill(w, 'wiki').trigger('click')
    pendingOpens[0].reject('web_apps.not_connected')
    await flush()
    const line = w.find('.error-line')
    expect(line.attributes('role')).toBe('alert')
    expect(line.text()).toBe('Please connect the VPN first.')
    expect(w.element.lastElementChild).toBe(line.element)
    expect(pill(w, 'wiki').attributes('disabled')).toBeUndefined()
    await pill(w, 'jira').trigger('click')
    expect(w.find('.error-line').exists()).toBe(false)
  })
})
