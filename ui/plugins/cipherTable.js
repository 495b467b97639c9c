// The page's list of ciphers, given to the page as the module
// "virtual:ciphers": ids for the settings, labels for the file card, and the
// message key of each one's option text. It comes from ui/native-tables.json,
// which the native build writes from the core's cipher table and checks.
import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'

export const NATIVE_TABLES = fileURLToPath(new URL('../native-tables.json', import.meta.url))
const MODULE_ID = 'virtual:ciphers'
const RESOLVED_ID = '\0' + MODULE_ID

export const cipherTable = () => JSON.parse(readFileSync(NATIVE_TABLES, 'utf8')).ciphers

export default function cipherTablePlugin() {
  return {
    name: 'cipher-table',
    resolveId: (id) => (id === MODULE_ID ? RESOLVED_ID : null),
    load(id) {
      if (id !== RESOLVED_ID) return null
      this.addWatchFile(NATIVE_TABLES)
      return `export default ${JSON.stringify(cipherTable())}\n`
    },
  }
}
