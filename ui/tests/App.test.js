import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { enableAutoUnmount, flushPromises } from '@vue/test-utils'
import App from '../src/App.vue'
import { useAccount } from '../src/composables/useAccount.js'
import { useReport } from '../src/composables/useReport.js'
import { fake } from './fakeNative.js'
import { mountPage } from './mountPage.js'
import { PROFILE, answerNoSession, answerSignIn, resetAccountStore, signInStore } from './accountFixtures.js'

const tabs = (wrapper) => wrapper.findAll('.tab-button').map((b) => b.text())
const activeTab = (wrapper) => wrapper.find('.tab-button.active').text()

function answerVersions(body, status = 200) {
  const fetch = vi.fn(async () => ({
    ok: status >= 200 && status < 300,
    status,
    json: async () => body,
  }))
  vi.stubGlobal('fetch', fetch)
  return fetch
}

// The frame restores the session at every mount; a test that signs in first
// lets that restore find the same user.
async function signedIn() {
  answerNoSession()
  await signInStore()
  fake.on('auto_login', { success: true, user: PROFILE, errorKey: null })
}

beforeEach(() => {
  answerVersions({ veduz: { version: '4.0.0', url: 'https://www.corvalen.org/download' } })
})

afterEach(async () => {
  vi.unstubAllGlobals()
  await resetAccountStore()
})
// Hooks run last-registered first: the frame goes before the store is reset,
// so a sign-out there does not start a restore that no one answers.
enableAutoUnmount(afterEach)

describe('page frame', () => {
  it('starts signed out on the Account tab with two tabs and no user section', async () => {
    answerNoSession()
    fake.off('getVersion')
    const wrapper = mountPage(App)
    expect(wrapper.find('.app-footer').text()).toContain('v...')
    expect(wrapper.find('.loading-spinner').exists()).toBe(true)
    await flushPromises()
    expect(tabs(wrapper)).toEqual(['Decryption', 'Account'])
    expect(activeTab(wrapper)).toBe('Account')
    expect(wrapper.find('.user-section').exists()).toBe(false)
    expect(wrapper.find('.login-form').exists()).toBe(true)
    // The frame and the account screen share one restore.
    expect(fake.calls('check_auth_status')).toHaveLength(1)
    fake.next('getVersion').resolve('4.0.0')
    await flushPromises()
    expect(wrapper.find('.app-footer p').text()).toBe('Corvalen Dovez v4.0.0')
  })

  it('opens Encryption after a restore and keeps sign-out disabled while it loads', async () => {
    localStorage.setItem('autoLogin', 'true')
    answerNoSession()
    answerSignIn()
    fake.on('auto_login', { success: true, user: PROFILE, errorKey: null })
    fake.off('get_transfer_history')
    const wrapper = mountPage(App)
    const history = await fake.nextCall('get_transfer_history')
    await flushPromises()
    expect(wrapper.find('.user-name').text()).toBe('ann')
    expect(wrapper.find('.logout-btn').attributes('disabled')).toBeDefined()
    history.resolve({ success: true, transfers: [], storageUsed: null, errorKey: null })
    await flushPromises()
    expect(tabs(wrapper)).toEqual(['Settings', 'Encryption', 'Decryption', 'Account'])
    expect(activeTab(wrapper)).toBe('Encryption')
    expect(wrapper.find('.encryption-view').exists()).toBe(true)
    expect(wrapper.find('.logout-btn').attributes('disabled')).toBeUndefined()
    expect(wrapper.find('.logout-btn').attributes('title')).toBe('Sign out')
  })

  it.each([
    ['Settings', 'Account', '#login-email'],
    ['Encryption', 'Account', '#login-email'],
    ['Decryption', 'Decryption', '.tab-button.active'],
    ['Account', 'Account', '#login-email'],
  ])('signing out on %s leaves %s open, clears the message line and focuses %s', async (from, to, focused) => {
    await signedIn()
    const wrapper = mountPage(App, { attachTo: document.body })
    await flushPromises()
    await wrapper.findAll('.tab-button').find((b) => b.text() === from).trigger('click')
    useReport().setError('TAVRIN_ERROR_API_NETWORK')
    // The service forgets the session: a restore by the Account tab finds none.
    fake.on('logout', () => {
      answerNoSession()
      return { success: true, errorKey: null }
    })
    wrapper.find('.logout-btn').element.focus()
    await wrapper.find('.logout-btn').trigger('click')
    await flushPromises()
    expect(useReport().hasMessage.value).toBe(false)
    expect(tabs(wrapper)).toEqual(['Decryption', 'Account'])
    expect(activeTab(wrapper)).toBe(to)
    expect(document.activeElement).toBe(wrapper.find(focused).element)
  })

  it.each([
    ['is refused', (f) => f.onReject('logout', 'refused'), 'TAVRIN_ERROR_API_NETWORK', 'Network error.'],
    [
      'cannot delete the token',
      (f) => f.on('logout', { success: false, errorKey: 'TAVRIN_ERROR_IO' }),
      'TAVRIN_ERROR_IO',
      'I/O error',
    ],
  ])('keeps the user signed in and says why when signing out %s', async (_, answer, key, text) => {
    await signedIn()
    const wrapper = mountPage(App)
    await flushPromises()
    answer(fake)
    await wrapper.find('.logout-btn').trigger('click')
    await flushPromises()
    expect(wrapper.find('.user-name').text()).toBe('ann')
    expect(tabs(wrapper)).toHaveLength(4)
    expect(useAccount().error.value).toBe(key)
    expect(useReport().type.value).toBe('error')
    expect(useReport().messageKey.value).toBe(key)
    expect(wrapper.find('.report-message').text()).toContain(text)
  })

  it('shows a screen afresh on each visit while a message stays', async () => {
    answerNoSession()
    const wrapper = mountPage(App)
    await flushPromises()
    await wrapper.find('.create-link').trigger('click')
    expect(wrapper.find('.create-account-form').exists()).toBe(true)
    useReport().setError('TAVRIN_ERROR_API_NETWORK')
    await wrapper.findAll('.tab-button')[0].trigger('click')
    expect(wrapper.find('.decryption-view').exists()).toBe(true)
    await wrapper.findAll('.tab-button')[1].trigger('click')
    await flushPromises()
    expect(wrapper.find('.login-form').exists()).toBe(true)
    expect(wrapper.find('.report-message').exists()).toBe(true)
  })

  it('signing in on the Account tab keeps it open', async () => {
    answerSignIn()
    answerNoSession()
    const wrapper = mountPage(App)
    await flushPromises()
    await wrapper.find('#login-email').setValue('ann@example.org')
    await wrapper.find('#login-password').setValue('pw')
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(activeTab(wrapper)).toBe('Account')
    expect(wrapper.find('.account-profile').exists()).toBe(true)
  })
})

describe('tab bar', () => {
  // Each press, from the Account tab of a signed-in frame, and the tab it shows.
  it.each([
    [['ArrowRight'], 'Settings'],
    [['ArrowLeft'], 'Decryption'],
    [['ArrowLeft', 'ArrowLeft', 'ArrowLeft'], 'Settings'],
    [['Home'], 'Settings'],
    [['Home', 'End'], 'Account'],
    [['Home', 'ArrowLeft'], 'Account'],
    [['ArrowDown', 'a'], 'Account'],
  ])('%j shows %s and puts the keyboard on its tab', async (keys, shown) => {
    await signedIn()
    const wrapper = mountPage(App, { attachTo: document.body })
    await flushPromises()
    await wrapper.findAll('.tab-button').at(-1).trigger('click')
    await flushPromises()
    wrapper.find('.tab-button.active').element.focus()
    for (const key of keys) {
      await wrapper.find('.tab-button.active').trigger('keydown', { key })
      await flushPromises()
    }
    expect(activeTab(wrapper)).toBe(shown)
    const active = wrapper.find('.tab-button.active')
    expect(document.activeElement).toBe(active.element)
    // One tab in the Tab order, the shown one; the panel is named by it.
    const buttons = wrapper.findAll('[role=tablist] [role=tab]')
    expect(buttons).toHaveLength(4)
    expect(buttons.map((b) => [b.attributes('aria-selected'), b.attributes('tabindex')])).toEqual(
      buttons.map((b) => (b.element === active.element ? ['true', '0'] : ['false', '-1'])),
    )
    expect(wrapper.find('[role=tabpanel]').attributes('aria-labelledby')).toBe(active.attributes('id'))
  })
})

describe('tab bar with loaded screens', () => {
  // The Settings screen loads its record before it shows its drop-downs: the
  // keyboard stays on the tab, so the next arrow moves on instead of changing one.
  it('arrows across Settings stay on the tabs once its settings are shown', async () => {
    await signedIn()
    fake.on('get_settings', { success: true, settings: { cipherAlgo: 'AES-GCM_AAD_256' }, errorKey: null })
    const wrapper = mountPage(App, { attachTo: document.body })
    await flushPromises()
    await wrapper.findAll('.tab-button').at(-1).trigger('click')
    await flushPromises()
    wrapper.find('.tab-button.active').element.focus()
    const press = async (key) => {
      document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }))
      await flushPromises()
    }
    await press('ArrowRight')
    expect(wrapper.find('.setting-select').exists()).toBe(true)
    expect(document.activeElement).toBe(wrapper.find('.tab-button.active').element)
    await press('ArrowRight')
    expect(activeTab(wrapper)).toBe('Encryption')
    expect(document.activeElement).toBe(wrapper.find('.tab-button.active').element)
  })
})

describe('update notice', () => {
  it('shows a newer version until it is closed', async () => {
    answerNoSession()
    fake.on('getVersion', '4.0.0')
    const fetch = answerVersions({ veduz: { version: '4.0.1', url: 'https://www.corvalen.org/download' } })
    const wrapper = mountPage(App)
    await flushPromises()
    expect(fetch).toHaveBeenCalledWith('https://www.corvalen.org/api/versions.php')
    const banner = wrapper.find('.update-banner')
    expect(banner.text()).toContain('New version (4.0.1) available')
    expect(banner.element.nextElementSibling.classList.contains('tab-bar')).toBe(true)
    fake.on('openUrl', null)
    await banner.find('.download-button').trigger('click')
    expect(fake.calls('openUrl')[0].args).toEqual({ url: 'https://www.corvalen.org/download' })
    expect(wrapper.find('.update-banner').exists()).toBe(true)
    await banner.find('.dismiss-button').trigger('click')
    expect(wrapper.find('.update-banner').exists()).toBe(false)
  })

  it('announces a version whose download page is http, without a download button', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    answerNoSession()
    fake.on('getVersion', '4.0.0')
    answerVersions({ veduz: { version: '4.2', url: 'http://www.corvalen.org/download' } })
    const wrapper = mountPage(App)
    await flushPromises()
    const banner = wrapper.find('.update-banner')
    expect(banner.find('.update-message').text()).toBe('New version (4.2) available')
    expect(banner.find('.download-button').exists()).toBe(false)
    expect(warn).toHaveBeenCalledWith('Update check: download address refused:', 'http://www.corvalen.org/download')
    await banner.find('.dismiss-button').trigger('click')
    expect(wrapper.find('.update-banner').exists()).toBe(false)
    expect(fake.calls('openUrl')).toHaveLength(0)
  })

  it.each([
    ['the same version', { veduz: { version: '4.0.0', url: 'https://x.example/d' } }],
    ['a newer version without a download address', { veduz: { version: '4.1' } }],
    ['a newer version with a download address other than https', { veduz: { version: '5', url: 'file:///bin/sh' } }],
  ])('shows nothing for %s', async (_, body) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    answerNoSession()
    fake.on('getVersion', '4.0.0')
    answerVersions(body)
    const wrapper = mountPage(App)
    await flushPromises()
    expect(wrapper.find('.update-banner').exists()).toBe(false)
  })
})
