import { KEPT_JOBS, listen, pageConfig } from '../native.js'
import { fileApi } from '../commands/fileApi.js'
import { useJobs } from './useJobs.js'
import { useReport } from './useReport.js'

// After the window reloaded its page (its web process ended unexpectedly), the
// message line says so, and the jobs the earlier page started come back: the
// window kept them, running or finished, because a generated password must
// not die with a page. Each is the account's that started it (the window
// names it), and only that account sees it. The window names the reload in the page's
// configuration as { final } (final: the last reload it will make).

const KINDS = {
  encrypt_file: 'encryption',
  decrypt_file: 'decryption',
  decrypt_file_with_certificate: 'decryption',
  decrypt_file_with_any_certificate: 'decryption',
}

const FAILURE = { encryption: 'encryptionFailed', decryption: 'decryptionFailed' }

function splitPath(path) {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'))
  return cut < 0 ? { name: path, folder: '' } : { name: path.slice(cut + 1), folder: path.slice(0, cut) }
}

// What the screen shows of the job's file, asked again of the window.
async function fileOf(kind, filePath) {
  const { name, folder } = splitPath(filePath)
  if (kind === 'encryption') {
    let size = 0
    try {
      size = Number(await fileApi.getFileSize(filePath)) || 0
    } catch {
      // The size is only shown; the result matters.
    }
    return { filePath, fileName: name, fileFolder: folder, fileSize: size }
  }
  let documentInfo = null
  try {
    documentInfo = await fileApi.getFileInfo(filePath)
  } catch {
    // The card then shows the written file alone.
  }
  return { filePath, fileFolder: folder, documentInfo }
}

// The job's outcome from the command's kept answer, as the screens' work gives it.
export function outcomeOf(kind, kept) {
  const reply = kept.reply
  if (kept.ok === true && reply?.success === true) {
    const result =
      kind === 'encryption'
        ? { password: reply.password ?? '', outputPath: reply.outputPath ?? '' }
        : { outputPath: reply.outputPath ?? '' }
    return { result, info: `${kind}.success` }
  }
  return { error: (kept.ok === true && reply?.errorKey) || FAILURE[kind] }
}

// Resolves once the reload is told and the kept jobs are taken; `show(kind)`
// is asked to bring a kept job's screen forward.
export async function takeBackAfterRestart(show = () => {}) {
  const restart = pageConfig().pageRestart
  if (!restart || typeof restart !== 'object') return
  const report = useReport()
  report.setAlert(restart.final === true ? 'app.pageRestartedFinal' : 'app.pageRestarted')
  const jobs = useJobs()
  // Jobs still running in the window, by command and file, with the way to end them.
  const waiting = new Map()
  const keyOf = (entry) => `${entry.command}\n${entry.filePath}`

  async function take() {
    let kept
    try {
      kept = await fileApi.takeKeptJobs()
    } catch (e) {
      console.error('Kept jobs not taken:', e)
      return
    }
    for (const entry of kept?.running ?? []) {
      const kind = KINDS[entry.command]
      if (!kind || waiting.has(keyOf(entry))) continue
      const ended = new Promise((resolve) => waiting.set(keyOf(entry), resolve))
      const file = await fileOf(kind, entry.filePath)
      const job = jobs.start(kind, file, () => ended, entry.owner ?? '')
      job.progress = 50
      show(kind)
    }
    for (const entry of kept?.finished ?? []) {
      const kind = KINDS[entry.command]
      if (!kind) continue
      const outcome = outcomeOf(kind, entry)
      const end = waiting.get(keyOf(entry))
      if (end) {
        waiting.delete(keyOf(entry))
        end(outcome)
      } else if (outcome.result) {
        // The reload's message stays on the line; the screen shows the result.
        jobs.adopt(kind, await fileOf(kind, entry.filePath), outcome.result, entry.owner ?? '')
        show(kind)
      } else {
        report.setError(outcome.error)
      }
    }
  }

  // Listening first: an answer kept between the two is then not missed.
  try {
    await listen(KEPT_JOBS, () => take())
  } catch (e) {
    console.error('Kept jobs not followed:', e)
  }
  await take()
}
