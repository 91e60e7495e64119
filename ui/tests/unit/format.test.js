import { describe, it, expect, afterEach } from 'vitest'
import { formatCountdown, formatDate, formatDuration, formatSpeed, formatTotal, hostText, latencyTone } from '../../src/format.js'
import { applyLocale } from '../../src/i18n.js'
import { clampPercent, vpnStatusDisplay } from '../../src/shell/vpnStatus.js'

afterEach(() => applyLocale({ lang: 'de', tag: 'de-AT' }))

describe('dashboard texts', () => {
  it('formats rates and totals in the page locale', () => {
    expect(formatSpeed(2621440 / 2.5)).toBe('1,0 MB/s')
    expect(formatSpeed(1536)).toBe('2 KB/s')
    expect(formatSpeed(-5)).toBe('0 B/s')
    expect(formatTotal(3221225472)).toContain('3,00 GB')
    applyLocale({ lang: 'en', tag: 'en' })
    expect(formatSpeed(1.5 * 1024 * 1024)).toBe('1.5 MB/s')
    expect(formatTotal(1536)).toBe('1.5 KB total')
    expect(formatTotal(5 * 1024 ** 4)).toBe('5,120.00 GB total')
  })

  it('shows the host without a numeric port', () => {
    expect(hostText('vpn.example.org:1194')).toBe('vpn.example.org')
    expect(hostText('vpn.example.org:abc')).toBe('vpn.example.org:abc')
    expect(hostText('')).toBe('—')
  })

  it('formats the timer, the countdown, dates and latency tones', () => {
    expect(formatDuration(93784)).toBe('26:03:04')
    expect(formatCountdown(65)).toBe('1:05')
    expect(formatCountdown(9)).toBe('0:09')
    expect(formatDate('not a date')).toBe('—')
    expect(formatDate('2026-03-04T10:00:00Z')).toBe('04.03.2026')
    expect([null, 49, 50, 99, 100].map(latencyTone)).toEqual(['muted', 'good', 'warn', 'warn', 'bad'])
  })

  it('presents the VPN flow and clamps an update percent', () => {
    expect(vpnStatusDisplay({ state: 'connecting', step: 'tunnel_up' }).progressPercent).toBe(92)
    expect(vpnStatusDisplay({ state: 'auth_required' })).toEqual({ indicatorStatus: 'connecting', tone: 'warning', footerLabel: 'vpnStatus.connected', progressPercent: 100 })
    expect(vpnStatusDisplay({ state: 'toString' }).indicatorStatus).toBe('disconnected')
    expect([137, 255, -1, 42.4, undefined].map(clampPercent)).toEqual([100, 100, 0, 42, 0])
  })
})
