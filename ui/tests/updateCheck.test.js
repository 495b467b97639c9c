import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { flushPromises, mount } from '@vue/test-utils'
import {
  VERSIONS_URL,
  isNewerVersion,
  openDownloadPage,
  useUpdateCheck,
} from '../src/composables/useUpdateCheck.js'
import { fake } from './fakeNative.js'

afterEach(() => {
  vi.unstubAllGlobals()
})

function mountCheck() {
  let state
  const Host = defineComponent({
    setup() {
      state = useUpdateCheck()
      return () => h('div')
    },
  })
  mount(Host)
  return state
}

describe('isNewerVersion against 4.0.0', () => {
  it.each([
    ['4.0.0', false],
    ['4.0', false],
    ['4', false],
    ['3.9.9', false],
    ['4.0.x', false],
    ['4.0.1abc', false],
    ['4.0.1', true],
    ['4.1', true],
    ['4.0.0.1', true],
    ['10.0.0', true],
    ['', false],
  ])('%s gives %s', (remote, newer) => {
    expect(isNewerVersion('4.0.0', remote)).toBe(newer)
  })
})

describe('update check', () => {
  it('asks the product site once the component is mounted', async () => {
    fake.on('getVersion', '4.0.0')
    const fetch = vi.fn(async () => ({ ok: true, status: 200, json: async () => ({ veduz: { version: '4.2', url: 'https://d.example/' } }) }))
    vi.stubGlobal('fetch', fetch)
    const state = mountCheck()
    await flushPromises()
    expect(VERSIONS_URL).toMatch(/^https:\/\/[^/]+\/api\/versions\.php$/)
    expect(fetch).toHaveBeenCalledWith(VERSIONS_URL)
    expect(state.updateAvailable.value).toBe(true)
    expect(state.newVersion.value).toBe('4.2')
    expect(state.downloadUrl.value).toBe('https://d.example/')
    state.dismiss()
    expect(state.dismissed.value).toBe(true)
  })

  it("takes the window's versions address when it gives one", async () => {
    fake.config = { versionsUrl: 'https://127.0.0.1:9999/api/versions.php' }
    fake.on('getVersion', '4.0.0')
    const fetch = vi.fn(async () => ({ ok: true, status: 200, json: async () => ({ veduz: { version: '4.0.0' } }) }))
    vi.stubGlobal('fetch', fetch)
    mountCheck()
    await flushPromises()
    expect(fetch).toHaveBeenCalledWith('https://127.0.0.1:9999/api/versions.php')
  })

  it.each([
    ['a 404', () => ({ ok: false, status: 404 }), 'Failed to fetch versions:', 404],
    ['a 500', () => ({ ok: false, status: 500 }), 'Failed to fetch versions:', 500],
    ['an unreachable site', () => Promise.reject(new TypeError('Load failed')), 'Update check failed:', expect.any(TypeError)],
    [
      'a body that is not JSON',
      () => ({ ok: true, status: 200, json: () => Promise.reject(new SyntaxError('bad')) }),
      'Update check failed:',
      expect.any(SyntaxError),
    ],
    ['a document without veduz', () => ({ ok: true, status: 200, json: async () => ({}) }), 'Update check failed:', expect.anything()],
    [
      'a version that is not a text',
      () => ({ ok: true, status: 200, json: async () => ({ veduz: { version: 5 } }) }),
      'Update check failed:',
      expect.anything(),
    ],
  ])('stays silent after %s and logs it', async (_, answer, prefix, detail) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    fake.on('getVersion', '4.0.0')
    vi.stubGlobal('fetch', vi.fn(async () => answer()))
    const state = mountCheck()
    await flushPromises()
    expect(state.updateAvailable.value).toBe(false)
    expect(log).toHaveBeenCalledWith(prefix, detail)
  })

  it('does not fetch when the running version is unknown', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    fake.onReject('getVersion', 'no version')
    const fetch = vi.fn()
    vi.stubGlobal('fetch', fetch)
    const state = mountCheck()
    await flushPromises()
    expect(fetch).not.toHaveBeenCalled()
    expect(state.updateAvailable.value).toBe(false)
  })
})

describe('download page', () => {
  it.each(['file:///usr/bin/xterm', 'http://www.corvalen.org/', 'javascript:alert(1)', 'corvalen://app/', 'not a url'])(
    'refuses %s without asking the system',
    async (url) => {
      const log = vi.spyOn(console, 'error').mockImplementation(() => {})
      await openDownloadPage(url)
      expect(fake.calls('openUrl')).toHaveLength(0)
      expect(log).toHaveBeenCalledWith('Failed to open download URL:', expect.anything())
    },
  )

  it('logs a failure of the opener', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    fake.onReject('openUrl', 'no browser')
    await openDownloadPage('https://www.corvalen.org/download')
    expect(log).toHaveBeenCalledWith('Failed to open download URL:', 'no browser')
  })
})
