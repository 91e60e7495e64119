// Tests on error texts shared by the policies and the screens.
import { errorCodeOf } from '../errors.js'

const REAUTH_FAILURE = /^vpn\.reauth_(denied|timeout)(?![A-Za-z0-9_])/

// Codes after which an automatic reconnect can only fail again: the device,
// its certificate or the user's rights must change first.
export const FATAL_CODES = new Set([
  'ccd.device_revoked',
  'vpn.TLS_ALERT_CERTIFICATE_REVOKED',
  'ccd.device_limit',
  'ccd.device_not_allowed',
  'ccd.hardware_key_required',
  'ccd.email_too_long',
  'ccd.email_not_verified',
  'ccd.email_unusable',
  'ccd.cert_refused',
  'preflight.no_permission',
])

export function isReauthFailure(text) {
  return typeof text === 'string' && REAUTH_FAILURE.test(text)
}

export function isFatalError(text) {
  const code = errorCodeOf(text)
  return code !== null && FATAL_CODES.has(code)
}
