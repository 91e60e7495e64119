import { describe, it, expect, afterEach } from 'vitest'
import { resolveError, resolveErrorParts, errorCodeOf, parseErrorText, rewriteError, platformKey } from '../../src/errors.js'
import { applyLocale } from '../../src/i18n.js'

afterEach(() => applyLocale({ lang: 'de', tag: 'de-AT' }))

describe('error resolver', () => {
  it('parses code and detail, line breaks included', () => {
    expect(parseErrorText('  vpn.connect_timeout  ')).toEqual({ code: 'vpn.connect_timeout', detail: null })
    expect(parseErrorText('ccd.unreachable: a\nb ')).toEqual({ code: 'ccd.unreachable', detail: 'a\nb' })
    expect(parseErrorText('web_apps.unknown')).toEqual({ code: 'web_apps.unknown', detail: null })
    for (const plain of ['ccd.unreachable:  ', '_x.y', 'x_.y', 'vpn.x : y', 'VPN.x', 'novalue', 'Access is denied.', 'vpn.', '.x', 'vpn.a-b', null]) {
      expect(parseErrorText(plain), String(plain)).toBeNull()
    }
  })

  it.each([
    [{ code: 'vpn.AUTH_FAILED', detail: 'Session EXPIRED' }, { code: 'vpn.SESSION_EXPIRED', detail: null }],
    [{ code: 'vpn.AUTH_FAILED', detail: 'bad password' }, { code: 'vpn.AUTH_FAILED', detail: 'bad password' }],
    [{ code: 'ccd.cert_refused', detail: 'device_limit' }, { code: 'ccd.device_limit', detail: null }],
    [{ code: 'ccd.cert_refused', detail: 'device_limit x' }, { code: 'ccd.cert_refused', detail: 'device_limit x' }],
    [{ code: 'preflight.group', detail: 'vpn-users' }, { code: 'preflight.group', detail: null }],
    [{ code: 'preflight.no_permission', detail: 'vpn-users' }, { code: 'preflight.no_permission', detail: null }],
    [{ code: 'ccd.clock_ahead', detail: '300' }, { code: 'ccd.clock_ahead_min', detail: '5' }],
    [{ code: 'ccd.clock_ahead', detail: '150' }, { code: 'ccd.clock_ahead_min', detail: '3' }],
    [{ code: 'auth.clock_behind', detail: '149' }, { code: 'auth.clock_behind_min', detail: '2' }],
    [{ code: 'auth.clock_behind', detail: '120' }, { code: 'auth.clock_behind_min', detail: '2' }],
    [{ code: 'ccd.clock_ahead', detail: '119' }, { code: 'ccd.clock_ahead', detail: '119' }],
    [{ code: 'ccd.clock_ahead', detail: '-300' }, { code: 'ccd.clock_ahead', detail: '-300' }],
    [{ code: 'x.clock_ahead', detail: '600' }, { code: 'x.clock_ahead_min', detail: '10' }],
  ])('rewrites %j to %j', (input, expected) => {
    expect(rewriteError(input)).toEqual(expected)
  })

  it('resolves every family to its text in both languages', () => {
    const cases = [
      ['vpn.connect_timeout: 60', 'Der Verbindungsaufbau wurde nach 60 Sekunden abgebrochen.', 'Connecting was cancelled after 60 seconds.'],
      ['vpn.AUTH_FAILED: session expired', 'Ihre Sitzung ist abgelaufen. Bitte melden Sie sich erneut an.', 'Your session has expired. Please sign in again.'],
      ['vpn.AUTH_FAILED: bad otp', 'Die Anmeldung am VPN-Server ist fehlgeschlagen. (bad otp)', 'Signing in to the VPN server failed. (bad otp)'],
      ['auth.not_authenticated', 'Sie sind nicht angemeldet.', 'You are not signed in.'],
      ['auth.clock_ahead: 300', 'Die Uhr dieses Geräts geht etwa 5 Minuten vor.', "This device's clock is about 5 minutes fast,"],
      ['ccd.clock_ahead: 90', 'Die Uhr dieses Geräts geht 90 Sekunden vor.', "This device's clock is 90 seconds fast."],
      ['ccd.clock_behind: 150', 'Die Uhr dieses Geräts geht etwa 3 Minuten nach.', "This device's clock is about 3 minutes slow."],
      ['ccd.clock_behind', 'Die Uhr dieses Geräts geht nach. Bitte', "This device's clock is slow. Please"],
      ['ccd.cert_refused: device_limit', 'Höchstzahl an Geräten erreicht.', 'You have reached the maximum number of devices.'],
      ['devices.remove_failed', 'Das Gerät konnte nicht entfernt werden.', 'The device could not be removed.'],
      ['rdp.too_large', 'Die Verbindungsdatei ist zu groß und wurde verworfen.', 'The connection file is too large and was discarded.'],
      ['diag.too_large: 950', 'Das Diagnosepaket ist zu groß für den Upload (950 KB).', 'The diagnostics bundle is too large to upload (950 KB).'],
      ['preflight.no_permission: vpn-users', 'Sie haben keine VPN-Berechtigung. Bitte wenden Sie sich an den Support.', 'You have no VPN permission. Please contact support.'],
      ['update.download_timeout: 120', 'Der Download wurde nach 120 Sekunden abgebrochen.', 'The download was cancelled after 120 seconds.'],
      ['web_apps.unknown', 'Diese Web-App ist nicht mehr in der Liste. Bitte verbinden Sie neu.', 'This web app is no longer listed. Please reconnect.'],
      ['app.recovering', 'Verbindung unterbrochen – wird neu aufgebaut\u00a0…', 'Connection interrupted – reconnecting\u00a0…'],
      ['ccd.unreachable: connect refused', 'Das Gateway ist nicht erreichbar. Bitte prüfen Sie Ihre Internetverbindung. (connect refused)',
        'The gateway cannot be reached. Please check your internet connection. (connect refused)'],
    ]
    for (const [text, deText, enText] of cases) {
      applyLocale({ lang: 'de', tag: 'de-AT' })
      expect(resolveError(text), text).toContain(deText)
      applyLocale({ lang: 'en', tag: 'en' })
      expect(resolveError(text), text).toContain(enText)
    }
    applyLocale({ lang: 'de', tag: 'de-AT' })
    expect(resolveError('preflight.no_permission: vpn-users')).not.toContain('vpn-users')
    expect(resolveError('vpn.AUTH_FAILED: session expired')).not.toContain('(')
  })

  it('shows unknown codes with their detail, and plain texts unchanged', () => {
    expect(resolveError('vpn.no_such_code')).toBe('Unerwarteter Fehler (vpn.no_such_code)')
    expect(resolveError('zzz.thing: some detail')).toBe('Unerwarteter Fehler (zzz.thing: some detail)')
    applyLocale({ lang: 'en', tag: 'en' })
    expect(resolveError('vpn.no_such_code')).toBe('Unexpected error (vpn.no_such_code)')
    for (const plain of ['Access is denied.', 'vpn.x : y', 'VPN.connect_timeout']) expect(resolveError(plain)).toBe(plain)
  })

  it('parts a message from the detail it does not tell, for places with little room', () => {
    expect(resolveErrorParts('update.check_failed: Could not resolve host: x')).toEqual({
      message: 'Die Update-Prüfung ist fehlgeschlagen.', detail: 'Could not resolve host: x',
    })
    // A detail the sentence holds, an unknown code's detail and a plain text stay in the message.
    expect(resolveErrorParts('update.check_timeout: 15')).toEqual({ message: 'Die Update-Prüfung wurde nach 15 Sekunden abgebrochen.', detail: null })
    expect(resolveErrorParts('update.nope: why')).toEqual({ message: 'Unerwarteter Fehler (update.nope: why)', detail: null })
    expect(resolveErrorParts('Access is denied.')).toEqual({ message: 'Access is denied.', detail: null })
    expect(resolveError('update.check_failed: Could not resolve host: x')).toBe('Die Update-Prüfung ist fehlgeschlagen. (Could not resolve host: x)')
  })

  it('picks a platform twin only off Windows; the interface runs on Linux', () => {
    expect(resolveError('rdp.open_failed')).toContain('Bitte installieren Sie')
    expect(resolveError('rdp.open_failed', 'windows')).toBe('Die Remotedesktopverbindung konnte nicht geöffnet werden.')
    expect(resolveError('rdp.open_failed', 'linux')).toContain('Bitte installieren Sie')
    const exists = (k) => k === 'a.b_linux'
    expect(platformKey('a.b', exists, 'windows')).toBe('a.b')
    expect(platformKey('a.b', exists)).toBe('a.b_linux')
    expect(platformKey('a.b', exists, 'linux')).toBe('a.b_linux')
    expect(platformKey('a.c', exists, 'linux')).toBe('a.c')
  })

  it('gives the code after the rewrites', () => {
    expect(errorCodeOf('ccd.cert_refused: device_limit')).toBe('ccd.device_limit')
    expect(errorCodeOf('vpn.AUTH_FAILED: token expired')).toBe('vpn.SESSION_EXPIRED')
    expect(errorCodeOf('ccd.clock_ahead: 600')).toBe('ccd.clock_ahead_min')
    expect(errorCodeOf('The service is gone')).toBeNull()
    expect(errorCodeOf(null)).toBeNull()
  })
})
