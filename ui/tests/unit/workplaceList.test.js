import { describe, it, expect, beforeEach, afterEach } from 'vitest'
import { createGateway } from '../../src/gateway.js'
import {
  useWorkplaceList, resetWorkplaceList, bindWorkplaceAccount, workplaceView, workplaceLayout,
} from '../../src/stores/workplaceList.js'
import { createFakeBridge } from './fakeBridge.js'

const file = (tenant, name) => ({ tenant, file: name + '.rdp', name })
let bridge
function install(answers) {
  bridge = createFakeBridge({ answers })
  globalThis.gateway = createGateway(bridge).gateway
}
const listings = () => bridge.calls.filter(([c]) => c === 'rdp_list').length

beforeEach(() => { localStorage.clear(); resetWorkplaceList() })
afterEach(() => { delete globalThis.gateway })

describe('workplace list', () => {
  it('reuses a listing younger than 3000 ms unless forced, and shares a call in flight', async () => {
    install({ rdp_list: { available: true, tenants: [], files: [] } })
    const w = useWorkplaceList()
    await Promise.all([w.load(), w.load()])
    expect(listings()).toBe(1)
    await w.load()
    expect(listings()).toBe(1)
    await w.load(true)
    expect(listings()).toBe(2)
  })

  it('drops a stored choice that is no longer listed, but not for an unavailable list', async () => {
    localStorage.setItem('rdp.autoOpen:ada@example.org', 't/gone.rdp')
    install({ rdp_list: { available: false, tenants: [], files: [] } })
    bindWorkplaceAccount('Ada@Example.org')
    const w = useWorkplaceList()
    expect(w.autoOpen).toBe('t/gone.rdp')
    await w.load(true)
    expect(localStorage.getItem('rdp.autoOpen:ada@example.org')).toBe('t/gone.rdp')
    install({ rdp_list: { available: true, tenants: ['t'], files: [file('t', 'other')] } })
    await w.load(true)
    expect(w.autoOpen).toBeNull()
    expect(localStorage.getItem('rdp.autoOpen:ada@example.org')).toBeNull()
  })

  it('drops answers from before a reset', async () => {
    let answer
    install({ rdp_list: () => new Promise((r) => { answer = r }) })
    const w = useWorkplaceList()
    const pending = w.load()
    expect(w.loading).toBe(true)
    resetWorkplaceList()
    answer({ available: true, tenants: [], files: [file('t', 'a')] })
    await pending
    expect(w.list).toBeNull()
    expect(w.loading).toBe(false)
  })

  it('keeps the new generation\'s call when an old one settles', async () => {
    const answers = []
    install({ rdp_list: () => new Promise((r) => answers.push(r)) })
    const w = useWorkplaceList()
    const old = w.load()
    resetWorkplaceList()
    w.load()
    answers[0]({ available: true, tenants: [], files: [] })
    await old
    expect(w.loading).toBe(true)
    w.load()
    expect(listings()).toBe(2)
    answers[1]({ available: true, tenants: [], files: [file('t', 'new')] })
    await w.load()
    expect(w.list.files[0].name).toBe('new')
  })

  it('keeps the last list on a failed listing and shows the error only without one', async () => {
    install({ rdp_list: { available: true, tenants: [], files: [file('t', 'a')] } })
    const w = useWorkplaceList()
    await w.load()
    install({ rdp_list: { __error: 'rdp.list_failed' } })
    await w.load(true)
    expect(w.listError).toBe('rdp.list_failed')
    expect(w.view.kind).toBe('list')
    expect(workplaceView(null, 'rdp.list_failed')).toEqual({ kind: 'error', error: 'rdp.list_failed' })
  })

  it('groups by tenant, sorts names naturally and counts tenants before dropping empty groups', () => {
    const list = { available: true, tenants: ['a', 'b'], files: [file('b', 'Desk 10'), file('b', 'desk 2'), file('c', 'x')] }
    const view = workplaceView(list, null)
    expect(view.multiTenant).toBe(true)
    expect(view.groups.map((g) => [g.tenant, g.header, g.files.map((f) => f.name)])).toEqual([
      ['b', true, ['desk 2', 'Desk 10']],
      ['c', true, ['x']],
    ])
    expect(workplaceLayout(view)).toEqual({ groups: [2, 1], headers: true })
    expect(workplaceView({ available: true, tenants: ['a', 'b'], files: [file('b', 'x')] }, null).groups[0].header).toBe(true)
    expect(workplaceView({ available: true, tenants: [], files: [] }, null)).toEqual({ kind: 'empty' })
    expect(workplaceView({ available: false, files: [file('a', 'x')] }, null)).toEqual({ kind: 'hidden' })
    expect(workplaceLayout({ kind: 'empty' })).toBeNull()
  })
})
