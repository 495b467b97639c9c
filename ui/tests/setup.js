import { afterEach, vi } from 'vitest'
import { fake } from './fakeNative.js'

// Every test talks to the fake native module, never to a window.
vi.mock('../src/native.js', () => import('./fakeNative.js'))

afterEach(() => {
  fake.reset()
  vi.restoreAllMocks()
  window.localStorage.clear()
})
