// Ratings of the tunnel's security parameters for the dashboard's badges and
// the support screen's key chip.
import { t } from './i18n.js'

const RULES = {
  tls: [
    [/^TLS ?1\.3$/i, 'strong', 'tls13'],
    [/^TLS ?1\.2$/i, 'ok', 'tls12'],
    [/^(TLS ?1\.[01]|SSL ?v?[23](\.0)?)$/i, 'weak', 'tlsOld'],
  ],
  cipher: [
    [/^(AES-(128|256)-GCM|CHACHA20-POLY1305)$/i, 'strong', 'aead'],
    [/^AES-(128|192|256)-CBC$/i, 'ok', 'cbc'],
    [/^(BF|DES|DES-EDE3?|CAST5|RC2|IDEA)(-|$)/i, 'weak', 'legacyCipher'],
    [/^none$/i, 'weak', 'noCipher'],
  ],
  tlsCrypt: [
    [(v) => v === 'v2', 'strong', 'tlsCryptV2'],
    [(v) => v === 'v1', 'ok', 'tlsCryptV1'],
  ],
  mtls: [[() => true, 'strong', 'mtls']],
  clientKey: [
    [/^ECDSA P-256$/, 'strong', 'ecc256'],
    [/^ECDSA P-(384|521)$/, 'strong', 'eccBsi'],
    [(v) => rsaBits(v) >= 3000, 'strong', 'rsaStrong'],
    [(v) => rsaBits(v) >= 2048, 'ok', 'rsa2048'],
    [(v) => rsaBits(v) !== null && rsaBits(v) < 2048, 'weak', 'rsaWeak'],
  ],
  keyProtection: [
    [(v) => v === 'hardware', 'strong', 'hwkey'],
    [(v) => v === 'os_protected', 'ok', 'swkeyOs'],
    [(v) => v === 'file', 'ok', 'swkeyFile'],
  ],
}

function rsaBits(value) {
  const m = /^RSA (\d+)$/.exec(value)
  return m ? Number(m[1]) : null
}

const matches = (test, value) => (typeof test === 'function' ? test(value) : test.test(value))

export function rateSecurity(category, value) {
  const text = value === null || value === undefined ? '' : String(value)
  let level = 'unknown'
  let reason = 'unknown'
  for (const [test, l, r] of RULES[category] ?? []) {
    if (matches(test, text)) {
      level = l
      reason = r
      break
    }
  }
  return { level, tip: `${t(`security.level.${level}`)}: ${t(`security.reason.${reason}`, { value: text })}` }
}

function badge(id, group, category, value, label) {
  const { level, tip } = rateSecurity(category, value)
  return { id, group, level, label, title: tip }
}

export function securityBadges(record) {
  const r = record ?? {}
  const channel = []
  const identity = []
  if (r.tls) channel.push(badge('tls', 'channel', 'tls', r.tls, r.tls))
  if (r.cipher) channel.push(badge('cipher', 'channel', 'cipher', r.cipher, r.cipher))
  if (r.tlsCrypt === 'v2') channel.push(badge('tlscrypt', 'channel', 'tlsCrypt', 'v2', 'tls-crypt-v2'))
  else if (r.tlsCrypt === 'v1') channel.push(badge('tlscrypt-shared', 'channel', 'tlsCrypt', 'v1', 'tls-crypt'))
  identity.push(badge('mtls', 'identity', 'mtls', 'mTLS', 'mTLS'))
  if (r.clientKey) identity.push(badge('key', 'identity', 'clientKey', r.clientKey, r.clientKey))
  if (r.keyProtection === 'hardware') identity.push(badge('hwkey', 'identity', 'keyProtection', 'hardware', 'TPM'))
  else if (r.keyProtection) identity.push(badge('swkey', 'identity', 'keyProtection', r.keyProtection, t('badge.softwareKey')))
  return [...channel, ...identity]
}
