import { computed, effectScope, reactive, shallowRef, watch } from 'vue'
import keptJobs from 'virtual:kept-jobs'
import { KEPT_JOBS, listen } from '../native.js'
import { replyFailure } from '../utils/replyFailure.js'
import { fileApi } from '../commands/fileApi.js'
import { useAccount } from './useAccount.js'
import { useReport } from './useReport.js'

// The encryption and the decryption screen each run at most one job, and the
// job outlives the screen: a tab change removes the screen, never the job.
// A job belongs to the account signed in when it started (or to nobody, for
// one started signed out). Its result stays until the user leaves it (a new
// file, "Encrypt another file", "Sign out anyway"); the window keeps one copy
// of it natively meanwhile, so that a reload of the page, a password change,
// an ended session or a sign-in again as the same account give it back. The
// page holds only the jobs of the account signed in now: another account's
// are dropped here and taken again from the window when that account is back.
//
// A job is { kind, owner, file, running, progress, status, result, info, shown }.
// `file` is what the screen needs to show the job's file again; `result` is
// the work's answer on success, null while it runs or after a failure;
// `status` is a message key, translated where it is drawn; `info` the key of
// its outcome's message.

export const JOB_KINDS = ['encryption', 'decryption']

// The screen of each command whose answers the window keeps, from its command table.
const KINDS = new Map(Object.entries(keptJobs))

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
  return kept.ok === true ? replyFailure(reply, FAILURE[kind]) : { error: FAILURE[kind] }
}

export function createJobStore(account = useAccount(), report = useReport()) {
  const slots = Object.fromEntries(JOB_KINDS.map((kind) => [kind, shallowRef(null)]))
  // The tab on screen, set by the frame: an outcome is said on the message
  // line only on its own screen or on a screen without a job.
  const screen = shallowRef('')

  const current = (job) => !!job && slots[job.kind].value === job
  const signedInName = () => (account.isAuthenticated.value ? account.username.value : '')

  // Only the account that started a job (or anyone, for a job started signed
  // out) sees it.
  function visible(job) {
    return !!job && (job.owner === '' || job.owner === signedInName())
  }

  function jobOf(kind) {
    const job = slots[kind].value
    return visible(job) ? job : null
  }

  const saysOutcome = (job) => visible(job) && (screen.value === job.kind || !JOB_KINDS.includes(screen.value))

  function newJob(kind, owner, file, fields) {
    return reactive({
      kind,
      owner,
      file: { ...file },
      running: true,
      progress: 0,
      status: '',
      result: null,
      info: null,
      shown: false,
      ...fields,
    })
  }

  // Runs `work(job)` as the screen's job. The work answers
  // { result, info } on success or { error } on failure; the message line
  // takes the key only while the job is still the screen's. `owner` is the
  // account it belongs to, by default the one signed in now.
  function start(kind, file, work, owner = signedInName()) {
    const job = newJob(kind, owner, file, {})
    slots[kind].value = job
    job.done = (async () => {
      let outcome
      try {
        outcome = await work(job)
      } catch (e) {
        console.error('Job failed:', e)
        outcome = { error: 'errors.generic' }
      }
      if (!current(job)) return
      job.running = false
      job.status = ''
      if (outcome?.result) {
        job.progress = 100
        job.info = outcome.info ?? null
        job.result = outcome.result
        if (job.info && saysOutcome(job)) report.setInfo(job.info)
      } else if (outcome?.error && saysOutcome(job)) {
        report.setError(outcome.error, outcome.values)
      }
    })()
    return job
  }

  // The screen has put the job's result in front of the user.
  function markShown(job) {
    if (job?.result) job.shown = true
  }

  function tellLeft(job) {
    fileApi.leaveJobResult(job.kind, job.owner).catch((e) => console.error('Result not left:', e))
  }

  // The user left the job's screen by their own act (a reset, a new file): its
  // result goes, here and in the window.
  function finish(job) {
    if (!current(job) || job.running) return
    slots[job.kind].value = null
    if (job.result) tellLeft(job)
  }

  // A result the window kept: shown like one that came in while its screen was away.
  function adopt(kind, file, result, owner = signedInName()) {
    const job = newJob(kind, owner, file, { running: false, progress: 100, result })
    slots[kind].value = job
    return job
  }

  // What a sign-out would lose now: jobs still running and results not yet left.
  const atStake = computed(() =>
    JOB_KINDS.map((kind) => jobOf(kind)).filter((job) => job && (job.running || job.result)),
  )

  // "Sign out anyway": every job of the account goes, running or not.
  function leaveAll() {
    for (const job of atStake.value) {
      slots[job.kind].value = null
      tellLeft(job)
    }
  }

  // The page forgets its jobs; the window keeps their results.
  function dropAll() {
    for (const kind of JOB_KINDS) slots[kind].value = null
  }

  // -- the window's kept jobs ------------------------------------------------

  // Jobs still running in the window that this page waits for, by command and
  // file: { job, end }.
  const waiting = new Map()
  const keyOf = (entry) => `${entry.command}\n${entry.filePath}`
  let show = () => {}
  const mayTake = (owner) => owner === '' || owner === signedInName()

  async function takeOnce() {
    let kept
    try {
      kept = await fileApi.takeKeptJobs(signedInName())
    } catch (e) {
      console.error('Kept jobs not taken:', e)
      return
    }
    for (const entry of kept?.running ?? []) {
      const kind = KINDS.get(entry.command)
      const owner = entry.owner ?? ''
      if (!kind || slots[kind].value?.running) continue
      const file = await fileOf(kind, entry.filePath)
      if (slots[kind].value?.running || !mayTake(owner)) continue
      let end = null
      const ended = new Promise((resolve) => {
        end = resolve
      })
      const job = start(kind, file, () => ended, owner)
      job.progress = 50
      waiting.set(keyOf(entry), { job, end })
      show(kind)
    }
    for (const entry of kept?.finished ?? []) {
      const kind = KINDS.get(entry.command)
      const owner = entry.owner ?? ''
      if (!kind || !mayTake(owner)) continue
      const outcome = outcomeOf(kind, entry)
      const wait = waiting.get(keyOf(entry))
      waiting.delete(keyOf(entry))
      if (wait && current(wait.job)) {
        wait.end(outcome)
        continue
      }
      const there = jobOf(kind)
      if (!outcome.result) {
        if (!there?.running) report.setError(outcome.error, outcome.values)
        continue
      }
      // The same result (its live reply came first), or the screen's own job
      // still on its way: nothing to take.
      if (there && (there.running || there.result?.outputPath === outcome.result.outputPath)) continue
      const file = await fileOf(kind, entry.filePath)
      const now = jobOf(kind)
      if (!mayTake(owner) || now?.running || now?.result?.outputPath === outcome.result.outputPath) continue
      adopt(kind, file, outcome.result, owner)
      show(kind)
    }
  }

  // Takes may overlap: each looks at the screens again after every wait, and
  // two that hand over the same result put the same result on its screen.
  const takeKept = () => takeOnce()

  // Follows the window's kept jobs from now on; `showKind(kind)` is asked to
  // bring a taken job's screen forward. Resolves once the first take is done.
  let release = null
  async function followKept(showKind = () => {}) {
    show = showKind
    release?.()
    // Listening first: a result kept between the two is then not missed.
    try {
      release = await listen(KEPT_JOBS, () => takeKept())
    } catch (e) {
      console.error('Kept jobs not followed:', e)
    }
    await takeKept()
  }

  // Another account (or none) holds the page now: the jobs it may not see go
  // at once, before any later reply could be applied, and the window gives
  // back what the new one may see.
  watch(
    signedInName,
    () => {
      for (const kind of JOB_KINDS) if (slots[kind].value && !visible(slots[kind].value)) slots[kind].value = null
    },
    { flush: 'sync' },
  )
  watch(signedInName, () => takeKept())

  return { jobOf, start, markShown, finish, adopt, current, atStake, leaveAll, dropAll, screen, followKept, takeKept }
}

let store = null

// Made outside any screen, so that its watch lives as long as the page.
export function useJobs() {
  if (!store) store = effectScope(true).run(() => createJobStore())
  return store
}
