import { describe, it, expect, afterEach } from 'vitest'
import { linkFailure } from '../../src/linkFailure.js'
import { applyLocale } from '../../src/i18n.js'

const brand = {
  portal: 'https://kestrawick.at/portal', phone: '+43 1 234 5678-100', mail: 'it-support@kestrawick.at',
  imprintUrl: 'https://kestrawick.at/imprint', privacyUrl: 'https://kestrawick.at/privacy',
}
const SYSTEM = 'app.open_failed: Operation not supported'
const FAILED = 'The link could not be opened.'
const OPEN = `${FAILED} You can open its address in your browser yourself:`
const REACH = 'You can reach us at +43 1 234 5678-100.'
const FOLDER = "The licence notices could not be opened. You will find them in the file THIRD-PARTY-NOTICES.txt in the program's folder."

afterEach(() => applyLocale({ lang: 'de', tag: 'de-AT' }))

describe('a link that could not be opened', () => {
  it('says what failed in the catalogue\'s words and offers what helps, never the system\'s text', () => {
    applyLocale({ lang: 'en', tag: 'en-GB' })
    const cases = [
      // The system could not open a sound link: its address, or the channel to use by hand.
      ['portal', SYSTEM, brand, { text: OPEN, address: brand.portal, after: REACH }],
      ['imprint', SYSTEM, brand, { text: OPEN, address: brand.imprintUrl, after: null }],
      ['privacy', SYSTEM, brand, { text: OPEN, address: brand.privacyUrl, after: null }],
      ['email', SYSTEM, brand, { text: 'No email program could be opened. Please write to it-support@kestrawick.at yourself.', address: null, after: REACH }],
      ['phone', SYSTEM, brand, { text: 'No program for phone calls could be opened. Please dial +43 1 234 5678-100 yourself.', address: null, after: null }],
      // The core found no usable link: nothing to hand over.
      ['portal', 'app.open_failed', brand, { text: FAILED, address: null, after: REACH }],
      ['privacy', 'app.open_failed', brand, { text: FAILED, address: null, after: null }],
      ['email', 'app.open_failed', brand, { text: FAILED, address: null, after: REACH }],
      ['phone', 'app.open_failed', brand, { text: FAILED, address: null, after: null }],
      ['portal', SYSTEM, { ...brand, phone: '' }, { text: OPEN, address: brand.portal, after: null }],
      ['imprint', SYSTEM, { ...brand, imprintUrl: '' }, { text: FAILED, address: null, after: null }],
      // The licence notices: where they are, or that they are missing.
      ['licenses', SYSTEM, brand, { text: FOLDER, address: null, after: null }],
      ['licenses', 'app.open_failed', brand, { text: FOLDER, address: null, after: null }],
      ['licenses', 'app.open_failed: file missing', brand, {
        text: "The licence notices are missing from the program's folder (THIRD-PARTY-NOTICES.txt). Installing the program again restores them.",
        address: null, after: null,
      }],
      ['portal', 'command facade missing', brand, { text: FAILED, address: null, after: REACH }],
    ]
    for (const [which, error, b, expected] of cases) expect(linkFailure(which, error, b), `${which} ${error}`).toEqual(expected)
  })

  it('speaks the page\'s language', () => {
    expect(linkFailure('email', SYSTEM, brand).text).toBe('Es konnte kein E-Mail-Programm geöffnet werden. Bitte schreiben Sie selbst an it-support@kestrawick.at.')
    expect(linkFailure('licenses', 'app.open_failed: file missing', brand).text).toMatch(/^Die Lizenzhinweise fehlen im Programmordner \(THIRD-PARTY-NOTICES\.txt\)/)
  })
})
