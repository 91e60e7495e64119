// The brand's server location with a built-in flag for a few countries.
import { computed } from 'vue'
import { currentGateway } from '../facade.js'
import { t } from '../i18n.js'

const bands = (a, b, c, vertical = false) => vertical
  ? `<rect width="10" height="20" fill="${a}"/><rect x="10" width="10" height="20" fill="${b}"/><rect x="20" width="10" height="20" fill="${c}"/>`
  : `<rect width="30" height="6.67" fill="${a}"/><rect y="6.67" width="30" height="6.67" fill="${b}"/><rect y="13.33" width="30" height="6.67" fill="${c}"/>`

function usStripes() {
  let s = '<rect width="30" height="20" fill="#b22234"/>'
  for (let i = 1; i < 13; i += 2) s += `<rect y="${(i * 20) / 13}" width="30" height="${20 / 13}" fill="#fff"/>`
  return s + '<rect width="12" height="10.77" fill="#3c3b6e"/>'
}

const FLAGS = {
  AT: bands('#ed2939', '#fff', '#ed2939'),
  DE: bands('#000', '#D00', '#FFCE00'),
  CH: '<rect width="30" height="20" fill="#d52b1e"/><rect x="13" y="4" width="4" height="12" fill="#fff"/><rect x="9" y="8" width="12" height="4" fill="#fff"/>',
  US: usStripes(),
}

export function flagFor(code) {
  const body = FLAGS[String(code ?? '').toUpperCase()]
  if (!body) return null
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 30 20">${body}</svg>`
  return `data:image/svg+xml;base64,${btoa(svg)}`
}

export function useServerLocation() {
  const location = computed(() => currentGateway()?.brandData?.server?.location ?? null)
  const cityName = computed(() => location.value?.city || t('dashboard.location'))
  const countryCode = computed(() => location.value?.country || '')
  const flag = computed(() => flagFor(countryCode.value))
  return { cityName, countryCode, flag }
}
