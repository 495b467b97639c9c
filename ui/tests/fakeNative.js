// A fake of src/native.js for unit tests. tests/setup.js puts it in place of
// the real module for every test file, so whatever a component or store calls
// lands here; a test imports the controller:
//
//   import { fake } from './fakeNative.js'
//
// Every call is recorded under a name: a command under its own name
// ('get_file_info'), the framework operations under the native module's
// function names: 'listen', 'openDialog', 'revealItemInDir', 'openUrl',
// 'getVersion'.
//
// Answering calls:
//   fake.on(name, answer)        answers every later call of `name`. `answer` is
//                                a function (args, call) => value or promise
//                                (a throw or a rejected promise rejects the
//                                call), or a plain value to resolve with.
//   fake.onReject(name, reason)  rejects every later call of `name` with reason.
//   fake.off(name)               removes the answer: later calls are held open.
// A call of a name without an answer stays open until the test settles it:
//   const call = fake.next(name)        the oldest open call of `name` not yet
//                                       taken by next(); throws if there is none
//   const call = await fake.nextCall(name)   the same, waiting until one arrives
//   call.args, call.name, call.settled
//   call.resolve(value) / call.reject(reason)  in any order across calls; a
//                                       second settle of one call is ignored
// Looking back:
//   fake.calls(name?)    every call so far, oldest first (settled or not)
//   fake.pending(name?)  the calls still open
//   fake.invoke          the vi.fn behind invoke(command, args), for
//                        expect(fake.invoke).toHaveBeenCalledWith(...)
//
// Window events. Subscriptions ('listen' calls, args { event }) are accepted
// at once unless a test holds them with fake.off('listen'); then
// fake.next('listen').resolve() completes one and .reject(text) fails it.
//   fake.emit(event, payload)    delivers { event, id, payload } to subscribers
//   fake.drop(paths), fake.dragEnter(paths), fake.dragOver(), fake.dragLeave()
//   fake.listenerCount(event?)   subscriptions still registered
//   fake.released                event names of released subscriptions, in order
//
// Answers settle on microtasks, never on timers, so they work unchanged under
// vi.useFakeTimers(): settle a call, then `await flushPromises()` (or
// `await vi.advanceTimersByTimeAsync(ms)` to move a screen's own timers on).
//
// The window's page settings: pageConfig() answers fake.config ({} at first).
//
// fake.reset() forgets everything; setup.js runs it after each test.
import { vi } from 'vitest'

export const DRAG_ENTER = 'corvalen://drag-enter'
export const DRAG_OVER = 'corvalen://drag-over'
export const DRAG_DROP = 'corvalen://drag-drop'
export const DRAG_LEAVE = 'corvalen://drag-leave'
export const KEPT_JOBS = 'corvalen://kept-jobs'

let log = []
let answers = new Map()
let waiters = new Map()
let subscribers = new Set()
let nextEventId = 1

function defaultAnswers() {
  return new Map([['listen', () => null]])
}

function makeCall(name, args) {
  let settle
  const promise = new Promise((resolve, reject) => {
    settle = { resolve, reject }
  })
  const call = {
    name,
    args,
    settled: false,
    taken: false,
    promise,
    resolve(value) {
      if (call.settled) return
      call.settled = true
      settle.resolve(value)
    },
    reject(reason) {
      if (call.settled) return
      call.settled = true
      settle.reject(reason)
    },
  }
  return call
}

function record(name, args) {
  const call = makeCall(name, args)
  log.push(call)
  const answer = answers.get(name)
  if (answer) {
    call.taken = true
    Promise.resolve()
      .then(() => answer(args, call))
      .then(
        (value) => call.resolve(value),
        (reason) => call.reject(reason),
      )
  } else {
    const queue = waiters.get(name)
    if (queue?.length) {
      call.taken = true
      queue.shift()(call)
    }
  }
  return call.promise
}

const matching = (name) => (c) => name === undefined || c.name === name

export const fake = {
  invoke: null,
  released: [],
  config: {},

  on(name, answer) {
    answers.set(name, typeof answer === 'function' ? answer : () => answer)
    return fake
  },
  onReject(name, reason) {
    answers.set(name, () => Promise.reject(reason))
    return fake
  },
  off(name) {
    answers.delete(name)
    return fake
  },

  next(name) {
    const call = log.find((c) => c.name === name && !c.settled && !c.taken)
    if (!call) {
      const seen = log.map((c) => c.name).join(', ') || 'none'
      throw new Error(`No open call of ${name} (calls so far: ${seen})`)
    }
    call.taken = true
    return call
  },
  nextCall(name) {
    const open = log.find((c) => c.name === name && !c.settled && !c.taken)
    if (open) {
      open.taken = true
      return Promise.resolve(open)
    }
    return new Promise((resolve) => {
      if (!waiters.has(name)) waiters.set(name, [])
      waiters.get(name).push(resolve)
    })
  },
  calls(name) {
    return log.filter(matching(name))
  },
  pending(name) {
    return log.filter(matching(name)).filter((c) => !c.settled)
  },

  emit(event, payload = null) {
    for (const sub of [...subscribers]) {
      if (sub.event === event && sub.active) sub.handler({ event, id: sub.id, payload })
    }
  },
  drop(paths, position = { x: 0, y: 0 }) {
    fake.emit(DRAG_DROP, { paths, position })
  },
  dragEnter(paths = [], position = { x: 0, y: 0 }) {
    fake.emit(DRAG_ENTER, { paths, position })
  },
  dragOver(position = { x: 0, y: 0 }) {
    fake.emit(DRAG_OVER, { position })
  },
  dragLeave() {
    fake.emit(DRAG_LEAVE, null)
  },
  listenerCount(event) {
    return [...subscribers].filter((s) => event === undefined || s.event === event).length
  },

  reset() {
    log = []
    answers = defaultAnswers()
    waiters = new Map()
    subscribers = new Set()
    fake.released = []
    fake.config = {}
    fake.invoke.mockClear()
  },
}

// The module's exports, the same names as src/native.js.
// fake.invoke sees the arguments as the native module sends them ({} when none).
fake.invoke = vi.fn((command, args) => record(command, args))
export const invoke = (command, args = {}) => fake.invoke(command, args ?? {})

export async function listen(event, handler) {
  await record('listen', { event })
  const sub = { event, handler, active: true, id: nextEventId++ }
  subscribers.add(sub)
  return () => {
    if (sub.active) {
      sub.active = false
      subscribers.delete(sub)
      fake.released.push(event)
    }
    return Promise.resolve(null)
  }
}

export const openDialog = (options = {}) => record('openDialog', { multiple: false, ...options })
export const revealItemInDir = (path) => record('revealItemInDir', { path })
export const openUrl = (url) => record('openUrl', { url })
export const getVersion = () => record('getVersion', {})
export const pageConfig = () => fake.config

answers = defaultAnswers()
