// The page's list of ciphers, read at build time from the core's cipher table
// (tavrin-core/src/crypto/ciphers.hpp) and given to the page as the module
// "virtual:ciphers": ids for the settings, labels for the file card, and the
// message key of each one's option text.
import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'

export const CIPHER_HEADER = fileURLToPath(new URL('../../tavrin-core/src/crypto/ciphers.hpp', import.meta.url))
const MODULE_ID = 'virtual:ciphers'
const RESOLVED_ID = '\0' + MODULE_ID

// A row's option text is "settings.crypto.cipherAlgo" and its console alias
// in capitals: "aes" reads settings.crypto.cipherAlgoAES.
export const optionKey = (alias) => `settings.crypto.cipherAlgo${alias.toUpperCase()}`

// The rows of `kCiphers` in `text`, in the enum's order. A header this reader
// no longer understands stops the build rather than giving a shorter list.
export function readCipherTable(text) {
  const enumBody = text.match(/enum class AeadCipher\s*\{([^}]*)\}/)
  if (!enumBody) throw new Error(`${CIPHER_HEADER}: no enum class AeadCipher`)
  const names = enumBody[1]
    .split(',')
    .map((n) => n.trim())
    .filter(Boolean)
  const str = '"([^"]*)"'
  const row = new RegExp(`CipherRow\\{\\s*AeadCipher::(\\w+)${`\\s*,\\s*${str}`.repeat(5)}`, 'g')
  const rows = [...text.matchAll(row)].map(([, cipher, id, , alias, label]) => ({
    cipher,
    id,
    label,
    option: optionKey(alias),
  }))
  const order = rows.map((r) => r.cipher)
  if (order.join() !== names.join())
    throw new Error(`${CIPHER_HEADER}: kCiphers rows (${order.join(', ')}) differ from AeadCipher (${names.join(', ')})`)
  return rows.map(({ id, label, option }) => ({ id, label, option }))
}

export const cipherTable = () => readCipherTable(readFileSync(CIPHER_HEADER, 'utf8'))

export default function cipherTablePlugin() {
  return {
    name: 'cipher-table',
    resolveId: (id) => (id === MODULE_ID ? RESOLVED_ID : null),
    load(id) {
      if (id !== RESOLVED_ID) return null
      this.addWatchFile(CIPHER_HEADER)
      return `export default ${JSON.stringify(cipherTable())}\n`
    },
  }
}

// `node plugins/cipherTable.js` prints the list, for the native tests to compare with the table.
if (process.argv[1] === fileURLToPath(import.meta.url)) console.log(JSON.stringify(cipherTable()))
