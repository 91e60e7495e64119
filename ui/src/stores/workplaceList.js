// The workplace listing for the dashboard, cached for a few seconds, and the
// per-user choice of the workplace that opens after connecting. A reset
// (sign-in, sign-out, another user) starts a new generation so that answers
// of calls begun before it are dropped.
import { computed, reactive } from 'vue'
import { currentGateway } from '../facade.js'
import { AUTO_OPEN_PREFIX, readItem, removeItem, writeItem } from '../storage.js'

export const LISTING_CACHE_MS = 3000

const store = reactive({
  list: null,
  listError: null,
  loading: false,
  columns: 1,
  autoOpen: null,
  autoOpenError: null,
})
let account = null
let inFlight = null
let lastListingAt = 0
let generation = 0

// Made on first use: a collator loads the collation tables of the locale
// data, memory the window keeps for good, and the sign-in screen sorts nothing.
let collator = null
function compareNames(a, b) {
  collator ??= new Intl.Collator(undefined, { sensitivity: 'base', numeric: true })
  return collator.compare(a, b)
}

export const workplaceKey = (file) => `${file.tenant}/${file.file}`
const storageKey = (email) => AUTO_OPEN_PREFIX + email.trim().toLowerCase()

export function workplaceView(list, listError) {
  if (!list) return listError ? { kind: 'error', error: listError } : { kind: 'hidden' }
  if (!list.available) return { kind: 'hidden' }
  const files = list.files ?? []
  if (files.length === 0) return { kind: 'empty' }
  const tenants = [...(list.tenants ?? [])]
  for (const f of files) if (!tenants.includes(f.tenant)) tenants.push(f.tenant)
  const multiTenant = tenants.length > 1
  const groups = tenants
    .map((tenant) => ({
      tenant,
      header: multiTenant,
      files: files.filter((f) => f.tenant === tenant).sort((a, b) => compareNames(a.name, b.name)),
    }))
    .filter((g) => g.files.length > 0)
  return { kind: 'list', groups, multiTenant }
}

export function workplaceLayout(view) {
  if (view?.kind !== 'list') return null
  return { groups: view.groups.map((g) => g.files.length), headers: view.multiTenant }
}

function setAutoOpen(key) {
  store.autoOpen = key
  if (account === null) return
  if (key) writeItem('localStorage', storageKey(account), key)
  else removeItem('localStorage', storageKey(account))
}

function clearAutoOpenError() {
  store.autoOpenError = null
}

function load(force = false) {
  if (inFlight) return inFlight
  if (!force && store.list && Date.now() - lastListingAt < LISTING_CACHE_MS) return Promise.resolve()
  const g = currentGateway()
  if (!g) return Promise.resolve()
  const gen = generation
  store.loading = true
  const call = g.rdpList().then((r) => {
    if (gen === generation) {
      if (r.ok) {
        store.list = r.data
        store.listError = null
        lastListingAt = Date.now()
        const chosen = store.autoOpen
        if (chosen && r.data?.available && !(r.data.files ?? []).some((f) => workplaceKey(f) === chosen)) {
          setAutoOpen(null)
        }
      } else {
        store.listError = r.error
      }
      store.loading = false
    }
    // A reset may have started a newer call meanwhile; that one stays.
    if (inFlight === call) inFlight = null
  })
  inFlight = call
  return call
}

export function resetWorkplaceList() {
  generation += 1
  store.list = null
  store.listError = null
  store.autoOpen = null
  store.autoOpenError = null
  store.loading = false
  store.columns = 1
  account = null
  lastListingAt = 0
  inFlight = null
}

export function bindWorkplaceAccount(email) {
  account = email ?? null
  if (account === null) {
    store.autoOpen = null
    return
  }
  const stored = readItem('localStorage', storageKey(account))
  store.autoOpen = stored ? stored : null
}

export async function openAutoWorkplace() {
  const chosen = store.autoOpen
  if (!chosen) return
  const gen = generation
  await load()
  if (gen !== generation) return
  const list = store.list
  const file = list?.available ? (list.files ?? []).find((f) => workplaceKey(f) === chosen) : undefined
  if (!file) return
  const g = currentGateway()
  if (!g) return
  const r = await g.rdpOpen(file.tenant, file.file)
  if (gen === generation) store.autoOpenError = r.ok ? null : r.error
}

const view = computed(() => workplaceView(store.list, store.listError))

export function useWorkplaceList() {
  return {
    get list() { return store.list },
    get listError() { return store.listError },
    get loading() { return store.loading },
    get view() { return view.value },
    get columns() { return store.columns },
    set columns(n) { store.columns = n },
    get autoOpen() { return store.autoOpen },
    get autoOpenError() { return store.autoOpenError },
    load,
    setAutoOpen,
    clearAutoOpenError,
  }
}
