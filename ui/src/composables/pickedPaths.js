import { openDialog } from '../native.js'
import { useReport } from './useReport.js'

// A file whose name is not UTF-8 could not be named to a command: the window
// refuses it where it is chosen or dropped and gives its shown form (bytes
// that are not UTF-8 written as "\xNN"). The message line says so.
export function reportRefusedPaths(refused) {
  const names = Array.isArray(refused) ? refused.filter((n) => typeof n === 'string') : []
  if (names.length === 0) return
  useReport().setError('pathNotUtf8', { name: names.join(', ') })
}

// A dialog's answer with refused names is { paths, refused }; the paths the
// page can use, as the dialog gives them (a path, a list or null).
export function usablePaths(answer) {
  if (answer && typeof answer === 'object' && !Array.isArray(answer) && 'refused' in answer) {
    reportRefusedPaths(answer.refused)
    return answer.paths ?? null
  }
  return answer
}

// The file-open dialog (options as openDialog takes them).
export async function chooseFiles(options) {
  return usablePaths(await openDialog(options))
}
