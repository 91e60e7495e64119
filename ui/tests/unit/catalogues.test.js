import { describe, it, expect, afterEach } from 'vitest'
import { readFileSync, readdirSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { i18n, t, applyLocale } from '../../src/i18n.js'

const root = process.cwd()
const raw = (lang) => JSON.parse(readFileSync(join(root, `src/locales/${lang}.json`), 'utf8'))
const flatten = (node, prefix = '') =>
  Object.entries(node).flatMap(([k, v]) => (typeof v === 'string' ? [[prefix + k, v]] : flatten(v, prefix + k + '.')))
const de = flatten(raw('de'))
const en = flatten(raw('en'))
const deMap = new Map(de)
const enMap = new Map(en)
const NBSP = '\u00a0'
const placeholders = (text) => [...text.matchAll(/\{([^}]*)\}/g)].map((m) => m[1]).sort()

afterEach(() => applyLocale({ lang: 'de', tag: 'de-AT' }))

describe('catalogues', () => {
  it('hold the same 362 keys in the same order, in the listed groups', () => {
    expect(de.map(([k]) => k)).toEqual(en.map(([k]) => k))
    expect(de).toHaveLength(362)
    const groups = new Map()
    for (const [k] of de) {
      const g = k.split('.').slice(0, -1).join('.')
      groups.set(g, (groups.get(g) ?? 0) + 1)
    }
    expect([...groups]).toEqual([
      ['app', 9], ['vpnStatus', 7], ['login', 14], ['preflight.hint', 3], ['preflight', 11], ['preflight.step', 3],
      ['preflight.check', 5], ['session', 5], ['timer', 2], ['dashboard', 18], ['badge', 1], ['disconnecting', 5],
      ['support', 55], ['devices', 3], ['workplaces', 19], ['webApps', 3], ['update', 9], ['errors', 2],
      ['errors.app', 2], ['errors.vpn', 55], ['errors.auth', 26], ['errors.ccd', 21], ['errors.devices', 9],
      ['errors.rdp', 17], ['errors.diag', 8], ['errors.preflight', 15], ['errors.update', 9], ['errors.web_apps', 3],
      ['security.level', 4], ['security.reason', 19],
    ])
    expect(de.slice(0, 3).map(([k]) => k)).toEqual(['app.logout', 'app.support', 'app.supportOpen'])
    expect(de.at(-1)[0]).toBe('security.reason.eccBsi')
  })

  it('give every German text the placeholders of its English twin, from the 24 names only', () => {
    const names = new Set(['status', 'email', 'domain', 'passed', 'total', 'amount', 'time', 'when', 'date', 'id', 'n',
      'limit', 'phone', 'name', 'target', 'gateway', 'tenant', 'path', 'version', 'message', 'text', 'detail', 'code',
      'value', "'@'"])
    for (const [k, text] of de) {
      expect(placeholders(text), k).toEqual(placeholders(enMap.get(k)))
      for (const p of placeholders(text)) expect(names.has(p), `${k}: {${p}}`).toBe(true)
    }
    const withPlaceholders = de.filter(([, v]) => placeholders(v).length > 0).map(([k]) => k)
    expect(withPlaceholders).toHaveLength(55)
  })

  it('keep a no-break space before the ellipsis in exactly the 17 status texts', () => {
    const nbspKeys = ['vpnStatus.connecting', 'login.statusBrowser', 'login.statusAlmost', 'login.statusConnecting',
      'login.submitting', 'preflight.connecting', 'preflight.cancelling', 'preflight.rechecking', 'session.interrupted',
      'session.rebuilding', 'session.auth', 'dashboard.reauthChecking', 'support.loading', 'support.removing',
      'support.diagRunning', 'update.checking', 'errors.app.recovering']
    for (const map of [deMap, enMap]) {
      const found = [...map].filter(([, v]) => v.includes(NBSP)).map(([k]) => k)
      expect(found.sort()).toEqual([...nbspKeys].sort())
      for (const k of nbspKeys) expect(map.get(k).endsWith(NBSP + '…'), k).toBe(true)
      for (const k of ['dashboard.orbRestoring', 'dashboard.orbRebuilding', 'dashboard.orbSignIn']) {
        expect(map.get(k).endsWith(' …'), k).toBe(true)
      }
      expect(map.get('workplaces.busy')).toMatch(/[^\s]…$/)
    }
  })

  it('quote the fixed texts exactly', () => {
    const cases = [
      ['vpnStatus.connecting', `Wird verbunden${NBSP}…`, `Connecting${NBSP}…`],
      ['vpnStatus.reconnecting', 'Wird wiederhergestellt', 'Restoring'],
      ['session.interrupted', `Verbindung unterbrochen – wird wiederhergestellt${NBSP}…`, `Connection interrupted – restoring${NBSP}…`],
      ['timer.paused', 'Verbindungsdauer – angehalten', 'Connection time – paused'],
      ['login.placeholder', "vorname.nachname{'@'}{domain}", "firstname.lastname{'@'}{domain}"],
      ['dashboard.orbSignIn', 'Anmeldung …', 'Signing in …'],
      ['workplaces.busy', 'Lädt…', 'Loading…'],
      ['workplaces.tip', 'Ziel: {target} · Gateway: {gateway}', 'Target: {target} · Gateway: {gateway}'],
      ['support.deviceCount', '{n} Gerät insgesamt | {n} Geräte insgesamt', '{n} device in total | {n} devices in total'],
      ['errors.app.recovering', `Verbindung unterbrochen – wird neu aufgebaut${NBSP}…`, `Connection interrupted – reconnecting${NBSP}…`],
      ['errors.ccd.device_limit',
        'Höchstzahl an Geräten erreicht. Bitte entfernen Sie unter „Weitere Geräte“ ein nicht mehr genutztes Gerät und verbinden Sie sich erneut. Hilft das nicht, wenden Sie sich bitte an den Support.',
        'You have reached the maximum number of devices. Please remove a device you no longer use under “Other devices” and connect again. If that does not help, please contact support.'],
      ['errors.auth.clock_ahead_min',
        'Die Uhr dieses Geräts geht etwa {detail} Minuten vor. Deshalb lehnt der Anmeldedienst die Anmeldung ab. Bitte stellen Sie die Systemzeit richtig (automatisch synchronisieren) und melden Sie sich erneut an.',
        "This device's clock is about {detail} minutes fast, so the sign-in service rejects the sign-in. Please correct the system time (synchronise automatically) and sign in again."],
      ['errors.ccd.hardware_key_required',
        'Diese Installation erfordert einen TPM-Sicherheitschip, der auf diesem Gerät nicht verfügbar ist. Bitte aktivieren Sie TPM (Intel PTT / AMD fTPM) im BIOS/UEFI oder wenden Sie sich an den Support.',
        'This installation requires a TPM security chip, which is not available on this device. Please enable TPM (Intel PTT / AMD fTPM) in the BIOS/UEFI or contact support.'],
      ['security.reason.rsa2048', 'Client-Zertifikat {value} – ausreichend, BSI empfiehlt 3000 Bit', 'Client certificate {value} – sufficient, BSI recommends 3000 bits'],
      ['errors.withDetail', '{text} ({detail})', '{text} ({detail})'],
    ]
    for (const [k, d, e] of cases) {
      expect(deMap.get(k), k).toBe(d)
      expect(enMap.get(k), k).toBe(e)
    }
  })

  it('share a text between the languages only for the seven listed keys', () => {
    const same = de.filter(([k, v]) => enMap.get(k) === v).map(([k]) => k)
    expect(same).toEqual(['app.vpnStatus', 'preflight.step.tunnel', 'dashboard.download', 'dashboard.upload',
      'dashboard.gateway', 'support.status', 'errors.withDetail'])
  })

  it('use the catalogue syntax only where it is meant', () => {
    for (const map of [deMap, enMap]) {
      for (const [k, v] of map) {
        if (k !== 'support.deviceCount') expect(v.includes('|'), k).toBe(false)
        if (k !== 'login.placeholder') expect(v.includes('@'), k).toBe(false)
        expect(v.trim(), k).toBe(v)
        expect(v.length, k).toBeGreaterThan(0)
      }
    }
  })

  it('choose the plural form by the magnitude of the count', () => {
    for (const [lang, one, many] of [['de', 'Gerät', 'Geräte'], ['en', 'device', 'devices']]) {
      applyLocale({ lang, tag: lang })
      expect(i18n.global.t('support.deviceCount', 1)).toBe(lang === 'de' ? `1 ${one} insgesamt` : `1 ${one} in total`)
      expect(i18n.global.t('support.deviceCount', -1)).toContain(`-1 ${one} `)
      expect(i18n.global.t('support.deviceCount', 0)).toContain(`0 ${many} `)
      expect(i18n.global.t('support.deviceCount', 2)).toContain(`2 ${many} `)
    }
  })

  it('print the literal at sign of the sign-in placeholder and fill the detail form', () => {
    expect(t('login.placeholder', { domain: 'example.org' })).toBe('vorname.nachname@example.org')
    applyLocale({ lang: 'en', tag: 'en' })
    expect(t('login.placeholder', { domain: 'example.org' })).toBe('firstname.lastname@example.org')
    expect(t('errors.withDetail', { text: 'A', detail: 'b' })).toBe('A (b)')
  })

  it('fall back to German for a key the current language lacks', () => {
    const original = i18n.global.getLocaleMessage('en')
    const trimmed = { ...original, login: { ...original.login } }
    delete trimmed.login.submit
    i18n.global.setLocaleMessage('en', trimmed)
    try {
      applyLocale({ lang: 'en', tag: 'en' })
      expect(t('login.submit')).toBe('Anmelden')
      expect(t('login.cancel')).toBe('Cancel')
    } finally {
      i18n.global.setLocaleMessage('en', original)
    }
  })

  it('hold every key the interface asks for by name', () => {
    const files = []
    const walk = (dir) => {
      for (const name of readdirSync(dir)) {
        const p = join(dir, name)
        if (statSync(p).isDirectory()) walk(p)
        else if (/\.(js|vue)$/.test(name)) files.push(p)
      }
    }
    walk(join(root, 'src'))
    const used = new Set()
    const prefixes = new Set()
    for (const f of files) {
      const text = readFileSync(f, 'utf8')
      for (const m of text.matchAll(/\$?\bt[ec]?\(\s*(['"`])([A-Za-z0-9_.]+)\1\s*([,)+])/g)) {
        // a key built from a prefix must at least name a group of keys
        if (m[3] === '+') prefixes.add(m[2])
        else used.add(m[2])
      }
      for (const m of text.matchAll(/\bkeypath="([A-Za-z0-9_.]+)"/g)) used.add(m[1])
    }
    expect(used.size).toBeGreaterThan(0)
    for (const p of prefixes) expect(de.some(([k]) => k.startsWith(p)), `no keys under ${p}`).toBe(true)
    for (const k of used) {
      expect(deMap.has(k), `de lacks ${k}`).toBe(true)
      expect(enMap.has(k), `en lacks ${k}`).toBe(true)
    }
  })
})
