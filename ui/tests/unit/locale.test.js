import { describe, it, expect } from 'vitest'
import { negotiateLocale, applyLocale, currentLocaleTag, i18n } from '../../src/i18n.js'

describe('negotiateLocale', () => {
  it.each([
    [['de', 'en-US', 'de-CH'], { lang: 'de', tag: 'de-CH' }],
    [['en'], { lang: 'en', tag: 'en' }],
    [[null, 'fr-FR'], { lang: 'de', tag: 'de-AT' }],
    [['en_GB.UTF-8'], { lang: 'en', tag: 'en-GB' }],
    [['de', 'en-US'], { lang: 'de', tag: 'de-AT' }],
    // the core's language failing, the browser's list decides
    [[undefined, 'en-GB', 'de-DE'], { lang: 'en', tag: 'en-GB' }],
    [['de-at'], { lang: 'de', tag: 'de-AT' }],
    [['EN-us'], { lang: 'en', tag: 'en-US' }],
    // invalid tags are dropped, not picked for their first letters
    [['de_', 'en-'], { lang: 'de', tag: 'de-AT' }],
    [['den', 'english', 'fr'], { lang: 'de', tag: 'de-AT' }],
    [['', 'x', '12', 'en'], { lang: 'en', tag: 'en' }],
    [[], { lang: 'de', tag: 'de-AT' }],
  ])('%j gives %j', (list, expected) => {
    expect(negotiateLocale(list)).toEqual(expected)
  })
})

describe('applyLocale', () => {
  it('sets the catalogue language, the current tag and <html lang>', () => {
    expect(currentLocaleTag()).toBe('de-AT')
    applyLocale({ lang: 'en', tag: 'en-GB' })
    expect(document.documentElement.getAttribute('lang')).toBe('en')
    expect(i18n.global.locale.value).toBe('en')
    expect(currentLocaleTag()).toBe('en-GB')
    applyLocale({ lang: 'de', tag: 'de-AT' })
    expect(document.documentElement.getAttribute('lang')).toBe('de')
  })
})
