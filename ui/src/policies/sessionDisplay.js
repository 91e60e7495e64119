// Small helpers of the session display.
import { t } from '../i18n.js'

export function sessionPhaseText(phase) {
  return t('session.' + phase)
}

// Whole seconds until `deadline` (Unix seconds), rounded up, never below 0.
export function secondsLeft(deadline, nowMs = Date.now()) {
  return Math.max(0, Math.ceil(deadline - nowMs / 1000))
}
