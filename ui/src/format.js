// Number and time texts of the dashboard and the support screen, in the
// page's locale.
import { currentLocaleTag, t } from './i18n.js'

const KIB = 1024

function number(value, decimals) {
  return new Intl.NumberFormat(currentLocaleTag(), { minimumFractionDigits: decimals, maximumFractionDigits: decimals }).format(value)
}

// Bytes per second: B, KB or MB; one decimal for MB only.
export function formatSpeed(bytesPerSecond) {
  let v = Math.max(0, Number(bytesPerSecond) || 0)
  const units = ['B', 'KB', 'MB']
  let i = 0
  while (v >= KIB && i < units.length - 1) {
    v /= KIB
    i += 1
  }
  return `${number(v, i === 2 ? 1 : 0)} ${units[i]}/s`
}

// Byte totals: B to GB; no decimals for B, one for KB and MB, two for GB.
export function formatTotal(bytes) {
  let v = Math.max(0, Number(bytes) || 0)
  const units = ['B', 'KB', 'MB', 'GB']
  const decimals = [0, 1, 1, 2]
  let i = 0
  while (v >= KIB && i < units.length - 1) {
    v /= KIB
    i += 1
  }
  return t('dashboard.total', { amount: `${number(v, decimals[i])} ${units[i]}` })
}

// The server without a trailing port ("vpn.example.org:1194").
export function hostText(server) {
  if (!server) return '—'
  const colon = server.lastIndexOf(':')
  if (colon >= 0 && /^[0-9]+$/.test(server.slice(colon + 1))) return server.slice(0, colon)
  return server
}

export function latencyTone(ms) {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return 'muted'
  if (ms < 50) return 'good'
  if (ms < 100) return 'warn'
  return 'bad'
}

const two = (n) => String(n).padStart(2, '0')

// Hours can pass 24: 26:03:04.
export function formatDuration(totalSeconds) {
  const s = Math.max(0, Math.floor(totalSeconds))
  return `${two(Math.floor(s / 3600))}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`
}

// Minutes not padded: 1:05, 0:09.
export function formatCountdown(seconds) {
  const s = Math.max(0, Math.floor(seconds))
  return `${Math.floor(s / 60)}:${two(s % 60)}`
}

// A date-time text as a date (two-digit day and month, full year); "—" when
// it cannot be read.
export function formatDate(text) {
  const d = typeof text === 'string' && text !== '' ? new Date(text) : null
  if (!d || Number.isNaN(d.getTime())) return '—'
  return new Intl.DateTimeFormat(currentLocaleTag(), { day: '2-digit', month: '2-digit', year: 'numeric' }).format(d)
}

// Unix seconds as a time of day, with day and month when not today.
export function formatStatusTime(unixSeconds, now = new Date()) {
  const d = new Date(unixSeconds * 1000)
  const tag = currentLocaleTag()
  const time = new Intl.DateTimeFormat(tag, { hour: '2-digit', minute: '2-digit' }).format(d)
  if (d.toDateString() === now.toDateString()) return time
  return `${new Intl.DateTimeFormat(tag, { day: '2-digit', month: '2-digit' }).format(d)} ${time}`
}
