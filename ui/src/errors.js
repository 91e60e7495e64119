// Error strings of the core ("family.name" or "family.name: detail") to the
// message text of the current language.
import { t, hasMessage } from './i18n.js'

// The family may hold inner underscores: "web_apps.unknown" is a code of the
// core like any other and has its texts in the catalogues.
const ERROR_PATTERN = /^([a-z]+(?:_[a-z]+)*\.[A-Za-z0-9_]+)(?:: ([\s\S]*))?$/
const MINUTES_FROM_SECONDS = 120 // a skew of at least this many seconds is shown in minutes
// The client runs on Linux: texts with a "_linux" variant take it.
export const PLATFORM = 'linux'

export function parseErrorText(text) {
  if (typeof text !== 'string') return null
  const m = ERROR_PATTERN.exec(text.trim())
  if (!m) return null
  const detail = m[2] === undefined ? '' : m[2].trim()
  return { code: m[1], detail: detail === '' ? null : detail }
}

export function rewriteError({ code, detail }) {
  if (code === 'vpn.AUTH_FAILED' && detail !== null && /session|expired/i.test(detail)) {
    return { code: 'vpn.SESSION_EXPIRED', detail: null }
  }
  if (code === 'ccd.cert_refused' && detail === 'device_limit') {
    return { code: 'ccd.device_limit', detail: null }
  }
  if (code === 'preflight.group' || code === 'preflight.no_permission') {
    return { code, detail: null }
  }
  if ((code.endsWith('.clock_ahead') || code.endsWith('.clock_behind')) && detail !== null && /^[0-9]+$/.test(detail)) {
    const seconds = Number(detail)
    if (seconds >= MINUTES_FROM_SECONDS) {
      return { code: code + '_min', detail: String(Math.floor(seconds / 60 + 0.5)) }
    }
  }
  return { code, detail }
}

export function platformKey(key, exists, platform = PLATFORM) {
  if (platform === 'windows') return key
  const variant = `${key}_${platform}`
  return exists(variant) ? variant : key
}

export function errorCodeOf(text) {
  const parsed = parseErrorText(text)
  return parsed ? rewriteError(parsed).code : null
}

// An error string as its message and the detail the message does not
// already tell (null when there is none): a place with little room shows
// the message and keeps the detail for its tip.
export function resolveErrorParts(text, platform = PLATFORM) {
  const parsed = parseErrorText(text)
  if (!parsed) return { message: text, detail: null }
  const { code, detail } = rewriteError(parsed)
  const key = platformKey('errors.' + code, hasMessage, platform)
  if (!hasMessage(key)) {
    return { message: t('errors.unknown', { code: detail === null ? code : `${code}: ${detail}` }), detail: null }
  }
  const message =
    detail === null && hasMessage(key + '_plain') ? t(key + '_plain') : t(key, { detail: detail ?? '' })
  return { message, detail: detail !== null && !message.includes(detail) ? detail : null }
}

export function resolveError(text, platform = PLATFORM) {
  const { message, detail } = resolveErrorParts(text, platform)
  return detail === null ? message : t('errors.withDetail', { text: message, detail })
}
