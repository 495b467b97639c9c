// The tables the page takes from the native code, each given to the page as a
// module of its own, from ui/native-tables.json (which the native build writes
// from its tables and checks):
// - "virtual:ciphers": ids for the settings, labels for the file card, and the
//   message key of each one's option text;
// - "virtual:kept-jobs": the commands whose answers the window keeps, each
//   with the screen it belongs to.
import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'

export const NATIVE_TABLES = fileURLToPath(new URL('../native-tables.json', import.meta.url))
const MODULES = { 'virtual:ciphers': 'ciphers', 'virtual:kept-jobs': 'keptJobs' }

export const nativeTable = (name) => JSON.parse(readFileSync(NATIVE_TABLES, 'utf8'))[name]

export default function nativeTablesPlugin() {
  return {
    name: 'native-tables',
    resolveId: (id) => (Object.hasOwn(MODULES, id) ? '\0' + id : null),
    load(id) {
      if (!id.startsWith('\0') || !Object.hasOwn(MODULES, id.slice(1))) return null
      this.addWatchFile(NATIVE_TABLES)
      return `export default ${JSON.stringify(nativeTable(MODULES[id.slice(1)]))}\n`
    },
  }
}
