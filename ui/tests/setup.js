import { afterEach, vi } from 'vitest'
import { fake } from './fakeNative.js'
import { useJobs } from '../src/composables/useJobs.js'

// happy-dom 17 (the last for Debian 12's Node.js 18) holds a MutationObserver's
// callback only through a WeakRef, so a garbage collection at the wrong time
// silently ends the observer and the page's focus rules stop seeing changes.
// A browser keeps an observer alive while its target is; so do the tests.
globalThis.WeakRef = class StrongRef {
  #target
  constructor(target) {
    this.#target = target
  }
  deref() {
    return this.#target
  }
}

// Every test talks to the fake native module, never to a window.
vi.mock('../src/native.js', () => import('./fakeNative.js'))

afterEach(() => {
  fake.reset()
  // A job a test left running is no other test's.
  useJobs().dropAll()
  vi.restoreAllMocks()
  window.localStorage.clear()
})
