// The message catalogues and the page's language. German is the language
// before the start-up's choice and the fallback afterwards.
import { createI18n } from 'vue-i18n'
import de from './locales/de.json'
import en from './locales/en.json'

const DEFAULT_CHOICE = Object.freeze({ lang: 'de', tag: 'de-AT' })
const SUPPORTED = /^(de|en)(?![A-Za-z0-9_])/i

// Plural rule of both catalogues: a count of magnitude 1 takes the first
// form, every other count (0 included) the second.
function twoForms(choice, choicesLength) {
  if (choicesLength < 2) return 0
  return Math.abs(choice) === 1 ? 0 : 1
}

export const i18n = createI18n({
  legacy: false,
  globalInjection: true,
  locale: 'de',
  fallbackLocale: 'de',
  messages: { de, en },
  pluralRules: { de: twoForms, en: twoForms },
  missingWarn: false,
  fallbackWarn: false,
})

let currentTag = DEFAULT_CHOICE.tag

function canonicalTag(entry) {
  if (entry === null || entry === undefined) return null
  let text = String(entry)
  if (text === '') return null
  text = text.replaceAll('_', '-')
  const dot = text.indexOf('.')
  if (dot >= 0) text = text.slice(0, dot)
  try {
    return Intl.getCanonicalLocales(text)[0] ?? null
  } catch {
    return null // no valid language tag
  }
}

export function negotiateLocale(candidates) {
  const canonical = (candidates ?? []).map(canonicalTag).filter((t) => t !== null)
  const pick = canonical.find((t) => SUPPORTED.test(t))
  if (pick === undefined) return { ...DEFAULT_CHOICE }
  const lang = pick.slice(0, 2).toLowerCase()
  if (pick.includes('-')) return { lang, tag: pick }
  const regional = canonical.find((t) => t.toLowerCase().startsWith(lang + '-'))
  return { lang, tag: regional ?? (lang === 'de' ? 'de-AT' : 'en') }
}

export function applyLocale(choice) {
  i18n.global.locale.value = choice.lang
  currentTag = choice.tag
  if (typeof document !== 'undefined') document.documentElement.setAttribute('lang', choice.lang)
}

export function currentLocaleTag() {
  return currentTag
}

export function t(key, values) {
  return i18n.global.t(key, values ?? {})
}

// A key exists when the current language or German holds a text for it.
export function hasMessage(key) {
  return i18n.global.te(key) || i18n.global.te(key, 'de')
}
