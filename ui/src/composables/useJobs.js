import { computed, effectScope, reactive, shallowRef, watch } from 'vue'
import { useAccount } from './useAccount.js'
import { useReport } from './useReport.js'

// The encryption and the decryption screen each run at most one job, and the
// job outlives the screen: a tab change removes the screen, never the job.
// A job belongs to the account signed in when it started (or to nobody), and
// its result is kept here until its screen has shown it. A sign-out ends every
// job of the session: a running one's reply is not applied, and its result,
// generated password included, is gone (the frame asks before that happens).
//
// A job is { kind, owner, file, running, progress, status, result, shown }.
// `file` is what the screen needs to show the job's file again; `result` is
// the work's answer on success, null while it runs or after a failure.

export const JOB_KINDS = ['encryption', 'decryption']

export function createJobStore(account = useAccount(), report = useReport()) {
  const slots = Object.fromEntries(JOB_KINDS.map((kind) => [kind, shallowRef(null)]))

  const current = (job) => !!job && slots[job.kind].value === job

  // Only the account that started a job (or anyone, for a job started signed
  // out) sees it.
  function visible(job) {
    return !!job && (job.owner === '' || (account.isAuthenticated.value && job.owner === account.username.value))
  }

  function jobOf(kind) {
    const job = slots[kind].value
    return visible(job) ? job : null
  }

  const signedInName = () => (account.isAuthenticated.value ? account.username.value : '')

  // Runs `work(job)` as the screen's job. The work answers
  // { result, info } on success or { error, values } on failure; the message
  // line takes the key only while the job is still the screen's. `owner` is the
  // account it belongs to, by default the one signed in now.
  function start(kind, file, work, owner = signedInName()) {
    const job = reactive({
      kind,
      owner,
      file: { ...file },
      running: true,
      progress: 0,
      status: '',
      result: null,
      shown: false,
    })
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
      if (outcome?.result) {
        job.progress = 100
        job.result = outcome.result
        if (outcome.info) report.setInfo(outcome.info)
      } else if (outcome?.error) {
        report.setError(outcome.error, outcome.values)
      }
    })()
    return job
  }

  // The screen has put the job's result in front of the user.
  function markShown(job) {
    if (job?.result) job.shown = true
  }

  // The screen is done with the job (a reset, a new file, a shown result
  // whose screen goes away).
  function finish(job) {
    if (current(job) && !job.running) slots[job.kind].value = null
  }

  // A result the window kept while its page was gone: shown like one that
  // came in while its screen was away.
  function adopt(kind, file, result, owner = signedInName()) {
    const job = reactive({
      kind,
      owner,
      file: { ...file },
      running: false,
      progress: 100,
      status: '',
      result,
      shown: false,
    })
    slots[kind].value = job
    return job
  }

  function dropAll() {
    for (const kind of JOB_KINDS) slots[kind].value = null
  }

  // What a sign-out would lose now: jobs still running and results not yet
  // shown, each by its screen.
  const atStake = computed(() =>
    JOB_KINDS.map((kind) => jobOf(kind)).filter((job) => job && (job.running || (job.result && !job.shown))),
  )

  // At once, before any later reply of the session could be applied.
  watch(
    account.isAuthenticated,
    (signedIn) => {
      if (!signedIn) dropAll()
    },
    { flush: 'sync' },
  )

  return { jobOf, start, markShown, finish, adopt, current, atStake, dropAll }
}

let store = null

// Made outside any screen, so that its watch lives as long as the page.
export function useJobs() {
  if (!store) store = effectScope(true).run(() => createJobStore())
  return store
}
