// What the support screen says when one of its links could not be opened:
// what failed, in the catalogue's words, and what the user can do instead.
// The opener's own text (a system message such as "Operation not
// supported") is for the log, not for the screen.
import { parseErrorText } from './errors.js'
import { t } from './i18n.js'

// The licence notices lie beside the program; the core names the file.
export const LICENCE_FILE = 'THIRD-PARTY-NOTICES.txt'
const FILE_MISSING = 'file missing'

// which: portal, phone, email, imprint, privacy or licenses; error: the
// command's error text; brand: {portal, phone, mail, imprintUrl, privacyUrl}
// as the screen shows them. Answers {text, address, after}: the message, an
// address the user can open or copy themselves (or null), and a closing
// sentence (or null).
export function linkFailure(which, error, brand) {
  // A bare failure means the core found no usable link in the brand (a value
  // missing or failing its check): nothing to hand to the user then. With a
  // detail, the link was sound and the system could not open it.
  const detail = parseErrorText(error)?.detail ?? null
  const opened = detail !== null
  const reach = (brand.phone && which !== 'phone') ? t('support.reachUs', { phone: brand.phone }) : null
  const failed = t('errors.app.open_failed')
  switch (which) {
    case 'portal':
      if (opened && brand.portal) return { text: `${failed} ${t('support.openYourself')}`, address: brand.portal, after: reach }
      return { text: failed, address: null, after: reach }
    case 'email':
      return { text: opened && brand.mail ? t('support.emailFailed', { email: brand.mail }) : failed, address: null, after: reach }
    case 'phone':
      return { text: opened && brand.phone ? t('support.phoneFailed', { phone: brand.phone }) : failed, address: null, after: null }
    case 'imprint':
    case 'privacy': {
      const address = which === 'imprint' ? brand.imprintUrl : brand.privacyUrl
      if (opened && address) return { text: `${failed} ${t('support.openYourself')}`, address, after: null }
      return { text: failed, address: null, after: null }
    }
    case 'licenses':
      return {
        text: t(detail === FILE_MISSING ? 'support.licensesMissing' : 'support.licensesFailed', { path: LICENCE_FILE }),
        address: null,
        after: null,
      }
    default:
      return { text: failed, address: null, after: reach }
  }
}
