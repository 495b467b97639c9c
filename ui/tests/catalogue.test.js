import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'
import { i18n, messages, SUPPORTED_LOCALES } from '../src/i18n/index.js'

const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')

function flatten(table, prefix = '', out = {}) {
  for (const [key, value] of Object.entries(table)) {
    const p = prefix ? `${prefix}.${key}` : key
    if (value !== null && typeof value === 'object') flatten(value, p, out)
    else out[p] = value
  }
  return out
}

const flat = Object.fromEntries(Object.entries(messages).map(([code, table]) => [code, flatten(table)]))
const english = flat.en
const others = SUPPORTED_LOCALES.filter((c) => c !== 'en')

// The product name inside a sentence: a no-break space keeps its two words on one line.
const NBSP = '\u00a0'
const NARROW_NBSP = '\u202f'
const PRODUCT = `Corvalen${NBSP}Dovez`

const placeholders = (text) => [...text.matchAll(/\{\s*([A-Za-z_]\w*)\s*\}/g)].map((m) => m[1]).sort()
const withoutLiterals = (text) => text.replace(/\{'[^']*'\}/g, '')

// The error keys of the native side: the core's error table, as the native
// build writes it into ui/native-tables.json (and checks the copy), and the
// short keys that the desktop commands answer.
const coreErrorKeys = () => JSON.parse(fs.readFileSync(path.join(REPO, 'ui/native-tables.json'), 'utf8')).errorKeys
const COMMAND_SHORT_KEYS = [
  'fileNotFound',
  'failedToRead',
  'invalidFormat',
  'decryptionFailed',
  'writeFailed',
  'encryptionFailed',
  'certificateRequired',
  'certificateEncryptFailed',
  'certificateDecryptionFailed',
  'senderCertificateNotFound',
  'recipientCertificateNotFound',
  'senderCertificateExpired',
  'recipientCertificateExpired',
  'p12CertificateExpired',
  'noIdentityFound',
  'settingsSave',
  'clipboardFailed',
  'generic',
]

// Rows that read the same in every language.
const FIXED_SAME = new Set([
  'app.title',
  'settings.crypto.cipherAlgoCHACHA',
  'settings.crypto.pbkdfPBKDF2',
  'settings.crypto.pbkdfARGON2',
  'settings.crypto.formatCry',
  'fileInfo.streaming',
  ...Object.keys(english).filter((p) => p.startsWith('languages.')),
])
// Words that a language genuinely shares with English in software texts.
// Any other text equal to the English one is an untranslated leftover.
const SAME_AS_ENGLISH = {
  fr: ['Options', 'Mode'],
  de: ['Name'],
  nl: ['Account'],
  es: ['Plan'],
  pt: [],
  // Italian software keeps these English words.
  it: ['Password', 'Email', 'File:', 'Account'],
}

// Each language's own version text and telephone prefix.
const VERSIONS = {
  en: 'v{version}',
  fr: 'v{version}',
  de: 'Version {version}',
  es: 'Versión {version}',
  nl: 'Versie {version}',
  pt: 'Versão {version}',
  it: 'Versione {version}',
}
const CALLING_CODES = { en: '+1', fr: '+33', de: '+49', nl: '+31', es: '+34', pt: '+55', it: '+39' }

describe('message catalogue', () => {
  // A language added to languages.js fails here once per place it still needs.
  it('gives every language of languages.js its places', () => {
    const readme = fs.readFileSync(path.join(REPO, 'ui/README.md'), 'utf8')
    const termColumns = readme.match(/^\| concept \|(.*)\|$/m)?.[1].split('|').map((c) => c.trim()) ?? []
    const missing = []
    for (const code of SUPPORTED_LOCALES) {
      if (!messages[code]) missing.push(`ui/src/i18n/locales/${code}.js: the message table`)
      if (code !== 'en' && !(code in SAME_AS_ENGLISH)) missing.push(`ui/tests/catalogue.test.js SAME_AS_ENGLISH: ${code}`)
      if (!(code in VERSIONS)) missing.push(`ui/tests/catalogue.test.js VERSIONS: ${code}`)
      if (!(code in CALLING_CODES)) missing.push(`ui/tests/catalogue.test.js CALLING_CODES: ${code}`)
      if (!termColumns.includes(code)) missing.push(`ui/README.md term table: the ${code} column`)
    }
    expect(missing).toEqual([])
  })

  it('has one table per language', () => {
    expect(Object.keys(messages).sort()).toEqual([...SUPPORTED_LOCALES].sort())
  })

  it('has only plain single-line texts', () => {
    const faults = []
    for (const code of SUPPORTED_LOCALES) {
      for (const [p, text] of Object.entries(flat[code])) {
        if (typeof text !== 'string' || text === '' || text !== text.trim() || /[\n\r<>]/.test(text)) {
          faults.push(`${code} ${p}: ${JSON.stringify(text)}`)
        }
      }
    }
    expect(faults).toEqual([])
  })

  it.each(others)('%s has exactly the paths of English, with the same placeholders', (code) => {
    expect(Object.keys(flat[code]).sort()).toEqual(Object.keys(english).sort())
    for (const [p, text] of Object.entries(english)) {
      expect(placeholders(flat[code][p] ?? ''), `${code} ${p}`).toEqual(placeholders(text))
    }
  })

  it('has an errors entry for every key the native side answers', () => {
    const core = coreErrorKeys()
    for (const code of SUPPORTED_LOCALES) {
      for (const key of [...core, ...COMMAND_SHORT_KEYS]) {
        expect(flat[code][`errors.${key}`], `${code} errors.${key}`).toBeTypeOf('string')
      }
    }
    // And no core entry that the native side does not have.
    const coreInTables = Object.keys(english).filter((p) => p.startsWith('errors.TAVRIN_ERROR_'))
    expect(coreInTables.map((p) => p.slice('errors.'.length)).sort()).toEqual([...core].sort())
  })

  it('writes "@" and "|" only as quoted literals, and braces only as placeholders or literals', () => {
    const faults = []
    for (const code of SUPPORTED_LOCALES) {
      for (const [p, text] of Object.entries(flat[code])) {
        const rest = withoutLiterals(text).replace(/\{[A-Za-z_]\w*\}/g, '')
        if (/[@|{}]/.test(rest)) faults.push(`${code} ${p}: ${text}`)
      }
    }
    expect(faults).toEqual([])
  })

  // One language per test: compiling a whole table is the slow part, and a
  // loaded machine must not push them all past one test's time budget.
  it.each(SUPPORTED_LOCALES)('renders every %s text without leftovers of the syntax', (code) => {
    const faults = []
    for (const [p, text] of Object.entries(flat[code])) {
      const params = Object.fromEntries(placeholders(text).map((n) => [n, `<${n}>`]))
      const shown = i18n.global.t(p, params, { locale: code })
      const missing = Object.keys(params).filter((n) => !shown.includes(`<${n}>`))
      if (/[{}]/.test(shown) || missing.length) faults.push(`${code} ${p}: ${shown}`)
    }
    expect(faults).toEqual([])
  })

  it('leaves no text outside the fixed rows identical to English', () => {
    for (const code of others) {
      const allowed = SAME_AS_ENGLISH[code]
      const same = Object.keys(english).filter(
        (p) => !FIXED_SAME.has(p) && p !== 'app.version' && flat[code][p] === english[p] && !allowed.includes(english[p]),
      )
      expect(same, code).toEqual([])
    }
  })

  it('keeps the fixed rows', () => {
    for (const code of SUPPORTED_LOCALES) {
      const table = flat[code]
      for (const p of FIXED_SAME) expect(table[p], `${code} ${p}`).toBe(english[p])
      expect(table['app.version']).toBe(VERSIONS[code])
      expect(table['encryption.sms.phonePlaceholder']).toMatch(new RegExp(`^\\${CALLING_CODES[code]} \\d`))
      const days = table['account.profile.planPlixMonth'].match(/^Plix 31 (\S.*)$/)?.[1]
      expect(days, `${code} planPlixMonth`).toBeTruthy()
      expect(table['account.profile.planPlixYear']).toBe(`Plix 366 ${days}`)
      expect(table['account.profile.welcome']).toContain('{username}')
      expect(table['errors.certificateMode']).toContain(PRODUCT)
      const email = i18n.global.t('encryption.transfer.emailPlaceholder', {}, { locale: code })
      expect(email, code).toMatch(/^[^@\s]+@[^@\s]+\.[a-z]{2,}(\.[a-z]{2})?$/)
      expect(table['encryption.transfer.emailPlaceholder']).toContain("{'@'}")
    }
    expect(flat.fr['account.profile.planPlixMonth']).toBe('Plix 31 jours')
    expect(flat.de['account.profile.planPlixYear']).toBe('Plix 366 Tage')
    expect(i18n.global.t('encryption.transfer.emailPlaceholder', {}, { locale: 'en' })).toMatch(/^recipient@/)
  })
})

// Sentences of a language, without the rows that read the same everywhere.
const prose = (code) => Object.entries(flat[code]).filter(([p]) => !FIXED_SAME.has(p) && p !== 'app.version')

const UPLOAD = ['errors.TAVRIN_ERROR_API_UPLOAD_EXPIRED', 'errors.TAVRIN_ERROR_API_INCOMPLETE_UPLOAD']
// Words that once stood for the wrong concept. [language, pattern, paths (all when null), what is meant]
const REPLACED_TERMS = [
  ['nl', /overdr/i, null, 'a file is sent (versturen), not handed over'],
  ['nl', /uitgever/i, null, 'a certificate has a verlener; an uitgever publishes books'],
  ['fr', /\benvoi/i, UPLOAD, 'an upload (téléversement), not the sending of an SMS'],
  ['pt', /\benvio/i, UPLOAD, 'an upload, not the sending of an SMS'],
  ['it', /caricament/i, UPLOAD, 'an upload, not loading'],
  ['it', /modific/i, null, 'a password is changed with cambiare throughout'],
  ['es', /potencia/i, null, 'the value is an exponent'],
  ['fr', /puissance/i, null, 'the value is an exponent'],
  ['pt', /potência/i, null, 'the value is an exponent'],
  ['de', /upgraden/i, null, 'a colloquial anglicism'],
  ['nl', /herstel/i, null, 'a new password is set (opnieuw instellen), nothing is recovered'],
  ['nl', /^Bezig met /, null, 'status texts are short: "Wachtwoord genereren…"'],
  ['de', /Ungültiges Passwort/, null, 'the password is wrong (falsch), not malformed'],
  ['nl', /Ongeldig wachtwoord/i, null, 'the password is wrong (onjuist), not malformed'],
  ['es', /Contraseña no válida/i, null, 'the password is wrong (incorrecta), not malformed'],
  ['it', /Password non valida/i, null, 'the password is wrong (errata), not malformed'],
  ['pt', /Senha inválida/i, null, 'the password is wrong (incorreta), not malformed'],
  ['fr', /\(s\)/, null, 'a label with a number instead of "(s)"'],
  ['nl', /\(s\)/, null, 'a label with a number instead of "(s)"'],
  ['pt', /\(s\)/, null, 'a label with a number instead of "(s)"'],
  ['it', /Non sei autorizzat/i, null, 'a wording that does not assume a gender'],
  ['fr', /authentifi/i, null, 'the sign-in word is se connecter'],
  ['it', /autenticat/i, null, 'the sign-in word is accedere'],
  ['de', /Dateien durchsuchen/, null, 'one file is chosen, nothing is searched'],
  ['de', /Datei/, ['decryption.revealFile'], 'it opens the folder with the file selected'],
  ['nl', /Bestand/i, ['decryption.revealFile'], 'it opens the folder with the file selected'],
  ['fr', /fichier/i, ['decryption.revealFile'], 'it opens the folder with the file selected'],
]

describe('wording of each language', () => {
  it('keeps the product name on one line wherever a sentence names it', () => {
    const faults = []
    for (const code of SUPPORTED_LOCALES) {
      for (const [p, text] of Object.entries(flat[code])) {
        if (p === 'app.title' || !/Corvalen|Dovez/.test(text)) continue
        if (text.split(PRODUCT).join('').match(/Corvalen|Dovez/)) faults.push(`${code} ${p}: ${text}`)
      }
    }
    expect(faults).toEqual([])
    expect(flat.en['app.title']).toBe('Corvalen Dovez')
  })

  it('sets French with no-break spaces before : ; ! ? and before units, and typographic apostrophes', () => {
    const faults = []
    for (const [p, text] of prose('fr')) {
      const plain = withoutLiterals(text)
      if (plain.includes("'")) faults.push(`${p}: straight apostrophe in ${text}`)
      for (const m of plain.matchAll(/(.?)([:;!?])/gu)) {
        const wanted = m[2] === ':' ? [NBSP] : [NARROW_NBSP]
        if (!wanted.includes(m[1])) faults.push(`${p}: ${JSON.stringify(m[1])} before "${m[2]}" in ${text}`)
      }
      if (/[\d}] (Go|Mo|Ko|s|bits?)\b/.test(plain)) faults.push(`${p}: unit apart from its number in ${text}`)
    }
    expect(faults).toEqual([])
    expect(flat.fr['account.login.forgotPassword']).toBe(`Mot de passe oublié${NARROW_NBSP}?`)
  })

  it('writes Italian apostrophes typographically', () => {
    const straight = prose('it').filter(([, text]) => withoutLiterals(text).includes("'"))
    expect(straight).toEqual([])
    expect(flat.it['account.forgot.backToLogin']).toBe('Torna all’accesso')
  })

  it.each(REPLACED_TERMS)('%s does not say %s', (code, pattern, paths, meant) => {
    const texts = paths ? paths.map((p) => [p, flat[code][p]]) : prose(code)
    const found = texts.filter(([, text]) => pattern.test(text)).map(([p, text]) => `${p}: ${text}`)
    expect(found, meant).toEqual([])
  })

  it('names the cryptography settings apart from the encryption tab', () => {
    for (const code of SUPPORTED_LOCALES) {
      expect(flat[code]['settings.crypto.title'], code).not.toBe(flat[code]['tabs.encryption'])
    }
  })

  // English keeps the catalogue's three dots; the translations set the
  // ellipsis character, all of them alike.
  it.each(others)('ends the %s status texts with "…" where English has "..."', (code) => {
    const statuses = Object.keys(english).filter((p) => english[p].endsWith('...'))
    expect(statuses.length).toBeGreaterThan(15)
    const faults = statuses.filter((p) => !flat[code][p].endsWith('\u2026') || flat[code][p].endsWith('\u2026\u2026'))
    expect(faults).toEqual([])
    expect(prose(code).filter(([, text]) => text.includes('...'))).toEqual([])
  })

  it.each(['es', 'pt', 'fr'])('titles the %s pickers and the P12 prompt alike, in the infinitive', (code) => {
    const titles = ['settings.identity.selectCertificate', 'encryption.selectRecipient', 'certificates.enterP12Password']
    for (const p of titles) expect(flat[code][p].split(' ')[0], p).toMatch(/[aei]r$/)
  })
})
