import { watch } from 'vue'
import { createI18n } from 'vue-i18n'
import { LANGUAGES } from './languages.js'

// Drop-down order, as ./languages.js lists them. The tables themselves live
// in ./locales, one file per language, each named by its code.
export const SUPPORTED_LOCALES = LANGUAGES.map((l) => l.code)
export const FALLBACK_LOCALE = 'en'
const STORAGE_KEY = 'locale'

// Every table carries the same block of language names, so that the
// drop-down reads them as texts like any other.
const LANGUAGE_NAMES = Object.fromEntries(LANGUAGES.map((l) => [l.code, l.name]))
const tables = import.meta.glob('./locales/*.js', { eager: true, import: 'default' })
export const messages = Object.fromEntries(
  Object.entries(tables).map(([file, table]) => [
    file.replace(/^.*\/(\w+)\.js$/, '$1'),
    { ...table, languages: LANGUAGE_NAMES },
  ]),
)

function storage() {
  try {
    return window.localStorage
  } catch {
    return null
  }
}

// The web view's preferred language, cut at its first "-": "pt-BR" gives
// "pt", "pt_BR" stays whole and so is not one of ours.
export function detectSystemLocale() {
  const tag = String((typeof navigator !== 'undefined' && navigator.language) || '').toLowerCase()
  const code = tag.split('-')[0]
  console.log('System language detected:', tag, '-> code:', code)
  return SUPPORTED_LOCALES.includes(code) ? code : FALLBACK_LOCALE
}

// The stored choice when it is exactly one of the codes; otherwise the system
// language decides. Nothing is stored here: only a choice in the drop-down is.
export function getInitialLocale() {
  let stored = null
  try {
    stored = storage()?.getItem(STORAGE_KEY) ?? null
  } catch {
    stored = null
  }
  if (stored && SUPPORTED_LOCALES.includes(stored)) return stored
  const locale = detectSystemLocale()
  console.log('Initial locale:', locale)
  return locale
}

export const i18n = createI18n({
  legacy: false,
  locale: getInitialLocale(),
  fallbackLocale: FALLBACK_LOCALE,
  messages,
  // Keeps the console to the page's own lines; lookups behave the same.
  missingWarn: false,
  fallbackWarn: false,
})

// The document's language follows the page's, for screen readers and fonts.
if (typeof document !== 'undefined') {
  watch(
    i18n.global.locale,
    (code) => {
      document.documentElement.lang = code
    },
    { immediate: true },
  )
}

export function setLocale(code) {
  i18n.global.locale.value = code
  try {
    storage()?.setItem(STORAGE_KEY, code)
  } catch (e) {
    console.warn('Language choice not saved:', e)
  }
}

function exists(path, locale) {
  return i18n.global.te(path, locale) || (locale !== FALLBACK_LOCALE && i18n.global.te(path, FALLBACK_LOCALE))
}

// The text for a reported key: the message at "errors." + key, else the
// message at the key itself, else the key unchanged. A key found nowhere is
// never handed to the message compiler, so braces or "@" in it stay as typed.
// `values` fill the message's named places; they are never compiled either.
export function reportedText(key, values = {}) {
  const text = String(key ?? '')
  const locale = i18n.global.locale.value
  if (exists(`errors.${text}`, locale)) return i18n.global.t(`errors.${text}`, values ?? {})
  if (exists(text, locale)) return i18n.global.t(text, values ?? {})
  return text
}
