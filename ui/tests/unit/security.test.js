import { describe, it, expect, afterEach } from 'vitest'
import { rateSecurity, securityBadges } from '../../src/security.js'
import { applyLocale } from '../../src/i18n.js'

afterEach(() => applyLocale({ lang: 'de', tag: 'de-AT' }))

describe('security rating', () => {
  it.each([
    ['tls', 'TLS 1.3', 'strong'], ['tls', 'tls 1.3', 'strong'], ['tls', 'TLS1.2', 'ok'], ['tls', 'SSLv3', 'weak'], ['tls', 'TLS 1.4', 'unknown'],
    ['cipher', 'aes-256-gcm', 'strong'], ['cipher', 'AES-192-CBC', 'ok'], ['cipher', 'BF-CBC', 'weak'], ['cipher', 'none', 'weak'],
    ['tlsCrypt', 'v2', 'strong'], ['tlsCrypt', 'v1', 'ok'], ['mtls', 'anything', 'strong'],
    ['clientKey', 'ECDSA P-256', 'strong'], ['clientKey', 'ecdsa p-256', 'unknown'], ['clientKey', 'ECDSA P-521', 'strong'],
    ['clientKey', 'RSA 3000', 'strong'], ['clientKey', 'RSA 2048', 'ok'], ['clientKey', 'RSA 2047', 'weak'], ['clientKey', 'RSA-4096', 'unknown'],
    ['keyProtection', 'hardware', 'strong'], ['keyProtection', 'os_protected', 'ok'], ['keyProtection', 'file', 'ok'], ['keyProtection', '', 'unknown'],
  ])('%s %s rates %s', (category, value, level) => {
    expect(rateSecurity(category, value).level).toBe(level)
  })

  it('explains the level and the reason with the value', () => {
    expect(rateSecurity('tls', 'TLS 1.2').tip).toMatch(/^Ausreichend: .*TLS 1\.2/)
    applyLocale({ lang: 'en', tag: 'en' })
    expect(rateSecurity('tls', 'TLS 1.2').tip).toBe('Sufficient: TLS 1.2 – allowed by BSI until 2031')
  })

  it('orders the channel badges before the identity badges', () => {
    const full = securityBadges({ tls: 'TLS 1.3', cipher: 'AES-256-GCM', tlsCrypt: 'v1', clientKey: 'ECDSA P-256', keyProtection: 'hardware' })
    expect(full.map((b) => [b.id, b.group, b.label])).toEqual([
      ['tls', 'channel', 'TLS 1.3'], ['cipher', 'channel', 'AES-256-GCM'], ['tlscrypt-shared', 'channel', 'tls-crypt'],
      ['mtls', 'identity', 'mTLS'], ['key', 'identity', 'ECDSA P-256'], ['hwkey', 'identity', 'TPM'],
    ])
    expect(securityBadges(null).map((b) => b.id)).toEqual(['mtls'])
    const soft = securityBadges({ keyProtection: 'os_protected', tlsCrypt: 'v2' })
    expect(soft.map((b) => [b.id, b.level])).toEqual([['tlscrypt', 'strong'], ['mtls', 'strong'], ['swkey', 'ok']])
    expect(soft[2].label).toBe('Software-Schlüssel')
  })
})
