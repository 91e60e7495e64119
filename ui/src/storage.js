// The interface's keys in the web view's storage. Storage can be missing or
// refuse writes (private mode, quota); losing a remembered value is better
// than a screen that throws.
export const LAST_EMAIL_KEY = 'zelvo-last-email'
export const REMEMBER_ME_KEY = 'zelvo-remember-me'
export const HAS_LOGGED_OUT_KEY = 'zelvo-has-logged-out'
// Set with the sign-out that follows the removal of this device.
export const DEVICE_REMOVED_KEY = 'zelvo-device-removed'
export const AUTO_OPEN_PREFIX = 'rdp.autoOpen:'

function area(name) {
  try {
    return globalThis[name] ?? null
  } catch {
    return null
  }
}

export function readItem(areaName, key) {
  try {
    return area(areaName)?.getItem(key) ?? null
  } catch {
    return null
  }
}

export function writeItem(areaName, key, value) {
  try {
    area(areaName)?.setItem(key, value)
  } catch {
    // see above
  }
}

export function removeItem(areaName, key) {
  try {
    area(areaName)?.removeItem(key)
  } catch {
    // see above
  }
}
