import { afterEach, describe, expect, it, vi } from 'vitest'
import { enableAutoUnmount, flushPromises } from '@vue/test-utils'
import AccountProfile from '../src/components/AccountProfile.vue'
import AccountView from '../src/components/AccountView.vue'
import { useAccount } from '../src/composables/useAccount.js'
import { useReport } from '../src/composables/useReport.js'
import { fake } from './fakeNative.js'
import { mountPage } from './mountPage.js'
import { PROFILE, answerNoSession, answerSignIn, resetAccountStore, signInStore, transfer } from './accountFixtures.js'

afterEach(async () => {
  vi.useRealTimers()
  await resetAccountStore()
})
enableAutoUnmount(afterEach)

const OK = { success: true, errorKey: null }
const HOUR = 60 * 60 * 1000

describe('account screen', () => {
  it('shows the profile at once, calling nothing, when signed in', async () => {
    await signInStore()
    const before = fake.calls().length
    const w = mountPage(AccountView)
    expect(w.find('.account-profile').exists()).toBe(true)
    expect(w.find('.account-view').classes('profile-mode')).toBe(true)
    await flushPromises()
    expect(fake.calls()).toHaveLength(before)
  })

  it.each([
    ['restored', { success: true, user: PROFILE, errorKey: null }, '.account-profile'],
    ['not restored', { success: false, user: null, errorKey: 'TAVRIN_ERROR_API_INVALID_CREDENTIALS' }, '.login-form'],
    ['failing', Promise.reject.bind(Promise, 'bridge gone'), '.login-form'],
  ])('shows the spinner, then the screen for a restore %s', async (_, autoLogin, screen) => {
    useAccount().setAutoLogin(true)
    answerNoSession()
    fake.on('auto_login', autoLogin)
    fake.on('get_transfer_history', { success: true, transfers: [], storageUsed: null, errorKey: null })
    const w = mountPage(AccountView)
    expect(w.find('.loading-spinner').exists()).toBe(true)
    await flushPromises()
    expect(w.find(screen).exists()).toBe(true)
  })

  it('moves between the sign-in, creation and reset forms, clearing the message each time', async () => {
    answerNoSession()
    const w = mountPage(AccountView)
    await flushPromises()
    useReport().setError('TAVRIN_ERROR_API_NETWORK')
    await w.find('.create-link').trigger('click')
    expect(w.find('.create-account-form').exists()).toBe(true)
    expect(useReport().hasMessage.value).toBe(false)
    await w.find('.login-link').trigger('click')
    await w.find('.forgot-link').trigger('click')
    expect(w.find('.forgot-password-form').exists()).toBe(true)
    await w.find('.back-link').trigger('click')
    expect(w.find('.login-form').exists()).toBe(true)
  })

  it('offers the reset e-mail and password to the sign-in form, even after a detour', async () => {
    answerNoSession()
    const w = mountPage(AccountView)
    await flushPromises()
    await w.find('.forgot-link').trigger('click')
    fake.on('forgot_password', OK)
    await w.find('#forgot-email').setValue('a@b.c')
    await w.find('form').trigger('submit')
    await flushPromises()
    fake.on('verify_reset_code', OK)
    await w.find('#forgot-code').setValue('123')
    await w.find('#forgot-new').setValue('fresh')
    await w.find('#forgot-confirm').setValue('fresh')
    await w.find('form').trigger('submit')
    await flushPromises()
    expect(useReport().messageKey.value).toBe('account.forgot.success')
    expect(w.find('#login-email').element.value).toBe('a@b.c')
    expect(w.find('#login-password').element.value).toBe('fresh')

    await w.find('.create-link').trigger('click')
    await w.find('.login-link').trigger('click')
    await flushPromises()
    expect(w.find('#login-password').element.value).toBe('fresh')
  })

  it('keeps the creation notice on the way back to the sign-in form', async () => {
    answerNoSession()
    fake.on('create_account', OK)
    const w = mountPage(AccountView)
    await flushPromises()
    await w.find('.create-link').trigger('click')
    for (const [id, value] of [['#create-username', 'ann'], ['#create-email', 'a@b.c'], ['#create-new', 'p'], ['#create-confirm', 'p']]) {
      await w.find(id).setValue(value)
    }
    await w.find('form').trigger('submit')
    await flushPromises()
    expect(w.find('.login-form').exists()).toBe(true)
    expect(useReport().messageKey.value).toBe('account.create.success')
  })

  it.each(['profile', 'changePassword'])('shows the sign-in form when the session ends on the %s screen', async (screen) => {
    await signInStore()
    answerNoSession()
    const w = mountPage(AccountView)
    if (screen === 'changePassword') {
      await w.find('.action-button').trigger('click')
      expect(w.find('.change-password-form').exists()).toBe(true)
    }
    fake.on('logout', OK)
    await useAccount().logout()
    await flushPromises()
    expect(w.find('.login-form').exists()).toBe(true)
  })

  it('signs the page out after a password change and returns from the change form on cancel', async () => {
    await signInStore()
    answerNoSession()
    fake.on('change_password', OK)
    const w = mountPage(AccountView, { attachTo: document.body })
    await w.find('.action-button').trigger('click')
    await w.find('.cancel-button').trigger('click')
    expect(w.find('.account-profile').exists()).toBe(true)
    await w.find('.action-button').trigger('click')
    await w.find('#change-current').setValue('old')
    await w.find('#change-new').setValue('new')
    await w.find('#change-confirm').setValue('new')
    await w.find('form').trigger('submit')
    await flushPromises()
    expect(w.find('.login-form').exists()).toBe(true)
    expect(useReport().messageKey.value).toBe('account.changePassword.success')
    // The sign-in form came while the sign-out was still running; the DOM
    // delivers the enabling of its fields on a later task of its own.
    await vi.waitFor(() => expect(document.activeElement).toBe(w.find('#login-email').element))
  })
})

describe('where the keyboard goes on the account screen', () => {
  // The DOM tells the screen of its changes on a later task.
  const expectFocusOn = (element) => vi.waitFor(() => expect(document.activeElement).toBe(element))

  async function signingIn() {
    answerNoSession()
    const w = mountPage(AccountView, { attachTo: document.body })
    await flushPromises()
    await w.find('#login-email').setValue('ann@example.org')
    await w.find('#login-password').setValue('pw')
    // Enter in the password field.
    w.find('#login-password').element.focus()
    await w.find('form').trigger('submit')
    const call = await fake.nextCall('login')
    // The fields are disabled meanwhile: the form holds the keyboard, named,
    // busy, and the sign-in under way is said on its live line.
    const form = w.find('.login-form')
    await expectFocusOn(form.element)
    expect(form.attributes()).toMatchObject({ role: 'group', 'aria-busy': 'true' })
    expect(document.getElementById(form.attributes('aria-labelledby')).textContent).toBe('Sign In')
    const status = w.find('.waiting-status')
    expect(status.attributes()).toMatchObject({ role: 'status', 'aria-live': 'polite' })
    expect(status.text()).toBe('Signing in...')
    return { w, call }
  }

  it('a sign-in that succeeds hands it to the profile', async () => {
    answerSignIn()
    fake.off('login')
    const { w, call } = await signingIn()
    call.resolve({ success: true, user: PROFILE, errorKey: null })
    await flushPromises()
    await expectFocusOn(w.find('.profile-actions .action-button').element)
    // The outcome is the greeting, spoken as a new alert; a profile shown again is not.
    const greeting = w.find('.profile-title [role="alert"]')
    expect(greeting.text()).toBe('Hello, ann')
    expect(greeting.attributes('tabindex')).toBe('-1')
    await w.find('.profile-actions .action-button').trigger('click')
    await w.find('.cancel-button').trigger('click')
    expect(w.find('.profile-title').text()).toBe('Hello, ann')
    expect(w.find('.profile-title [role="alert"]').exists()).toBe(false)
  })

  it.each([
    ['not verified', (call) => call.resolve({ success: false, user: null, errorKey: 'TAVRIN_ERROR_API_EMAIL_NOT_VERIFIED' })],
    ['a server fault', (call) => call.resolve({ success: false, user: null, errorKey: 'TAVRIN_ERROR_API_SERVER' })],
    ['a rejected call', (call) => call.reject('bridge gone')],
  ])('a sign-in refused for %s gives it back to the password field', async (_, answer) => {
    fake.off('login')
    const { w, call } = await signingIn()
    answer(call)
    await flushPromises()
    await expectFocusOn(w.find('#login-password').element)
    expect(w.find('.login-form').attributes('aria-busy')).toBe('false')
    expect(w.find('.waiting-status').text()).toBe('')
  })

  it('a sign-in under way holds the way out of the form, and its landing shows the profile', async () => {
    answerSignIn()
    fake.off('login')
    const { w, call } = await signingIn()
    for (const link of ['.forgot-link', '.create-link']) {
      expect(w.find(link).element.disabled).toBe(true)
      await w.find(link).trigger('click')
    }
    expect(w.find('.login-form').exists()).toBe(true)
    call.resolve({ success: true, user: PROFILE, errorKey: null })
    await flushPromises()
    expect(w.find('.account-profile').exists()).toBe(true)
    await expectFocusOn(w.find('.profile-actions .action-button').element)
  })

  it.each([
    ['creation', '.create-link', 'create_account', '.login-link', async (w) => {
      for (const [id, value] of [['#create-username', 'ann'], ['#create-email', 'a@b.c'], ['#create-new', 'p'], ['#create-confirm', 'p']]) {
        await w.find(id).setValue(value)
      }
    }],
    ['reset', '.forgot-link', 'forgot_password', '.back-link', async (w) => w.find('#forgot-email').setValue('a@b.c')],
  ])('the %s form holds its way back while its request runs, the keyboard on the screen', async (_, open, command, back, fill) => {
    answerNoSession()
    fake.off(command)
    const w = mountPage(AccountView, { attachTo: document.body })
    await flushPromises()
    await w.find(open).trigger('click')
    await fill(w)
    w.find('form input').element.focus()
    await w.find('form').trigger('submit')
    const call = await fake.nextCall(command)
    expect(w.find(back).element.disabled).toBe(true)
    await expectFocusOn(w.find('.account-view').element)
    call.resolve({ success: false, errorKey: 'TAVRIN_ERROR_API_SERVER' })
    await flushPromises()
    expect(w.find(back).element.disabled).toBe(false)
  })

  it('a sign-in landing while another account form is shown replaces it with the profile', async () => {
    answerNoSession()
    const w = mountPage(AccountView, { attachTo: document.body })
    await flushPromises()
    await w.find('.create-link').trigger('click')
    expect(w.find('.create-account-form').exists()).toBe(true)
    // Signed in from elsewhere (the frame, a restore): the store is shared.
    await signInStore()
    await flushPromises()
    expect(w.find('.create-account-form').exists()).toBe(false)
    expect(w.find('.account-profile').exists()).toBe(true)
  })

  it('Cancel on the change-password form hands it back to the control that opened it', async () => {
    await signInStore()
    const w = mountPage(AccountView, { attachTo: document.body })
    await w.find('.action-button').trigger('click')
    const cancel = w.find('.cancel-button')
    cancel.element.focus()
    await cancel.trigger('click')
    await expectFocusOn(w.find('.profile-actions .action-button').element)
  })
})

describe('account profile', () => {
  const row = (w, cls) => w.find(`.profile-${cls}`)

  it('greets the user and lists the identity card', async () => {
    await signInStore({ ...PROFILE, lastLoginDate: '2026-03-04T09:05:00Z' })
    const w = mountPage(AccountProfile)
    expect(w.find('.profile-title').text()).toBe('Hello, ann')
    expect(row(w, 'email').text()).toBe('ann@example.org')
    const expected = new Intl.DateTimeFormat('en', {
      year: 'numeric',
      month: 'short',
      day: 'numeric',
      hour: '2-digit',
      minute: '2-digit',
    }).format(new Date('2026-03-04T09:05:00Z'))
    expect(row(w, 'last-login').text()).toBe(expected)
  })

  it.each([
    [null, '-'],
    ['', '-'],
    ['yesterday-ish', '-'],
  ])('shows the last login %j as %s', async (lastLoginDate, text) => {
    await signInStore({ ...PROFILE, lastLoginDate })
    const w = mountPage(AccountProfile)
    expect(row(w, 'last-login').text()).toBe(text)
  })

  it.each([
    [0, ['color-danger']],
    [1, ['color-warning']],
    [3, ['color-warning']],
    [-1, ['color-warning']],
    [4, []],
  ])('colours %i SMS credits with %j', async (smsCredit, classes) => {
    await signInStore({ ...PROFILE, smsCredit })
    const w = mountPage(AccountProfile)
    const cell = row(w, 'sms')
    expect(cell.text()).toBe(String(smsCredit))
    expect(cell.classes().filter((c) => c.startsWith('color-'))).toEqual(classes)
  })

  it.each([
    [12 * HOUR, 'color-danger'],
    [-HOUR, 'color-danger'],
    [3 * 24 * HOUR, 'color-warning'],
    [7 * 24 * HOUR, 'color-warning'],
    [30 * 24 * HOUR, undefined],
  ])('colours an expiry %i ms ahead with %s', async (ahead, colour) => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(new Date('2026-06-01T12:00:00Z'))
    const expiry = new Date(Date.now() + ahead).toISOString()
    await signInStore({ ...PROFILE, storagePlan: 'plix_month', storagePlanExpiry: expiry })
    const w = mountPage(AccountProfile)
    const cell = row(w, 'expiry')
    expect(cell.classes().find((c) => c.startsWith('color-'))).toBe(colour)
  })

  it('shows the paid plan rows, with "-" for a missing or unreadable expiry', async () => {
    await signInStore({ ...PROFILE, storagePlan: 'plix_year', storagePlanExpiry: 'soon', storageUsed: 1_500_000 })
    const w = mountPage(AccountProfile)
    expect(row(w, 'plan').text()).toBe('Plix 366 days')
    expect(row(w, 'expiry').text()).toBe('-')
    expect(row(w, 'expiry').classes().some((c) => c.startsWith('color-'))).toBe(false)
    expect(row(w, 'storage').text()).toBe('1.5 MB / 1 GB')
  })

  it.each([
    ['free', [transfer('a'), transfer('b', 'expired'), transfer('c', 'deleted')], 'Free', '2 / 3', false],
    ['plix_month', [transfer('a'), transfer('b')], 'Plix 31 days', '2 / 50', true],
    ['something_new', [], 'Free', '0 / 3', false],
  ])('for the plan %s shows its label, quota and rows', async (storagePlan, transfers, label, files, paid) => {
    await signInStore({ ...PROFILE, storagePlan, storageUsed: 0 }, transfers)
    const w = mountPage(AccountProfile, { locale: 'en' })
    expect(row(w, 'plan').text()).toBe(label)
    expect(row(w, 'files').text()).toBe(files)
    expect(row(w, 'expiry').exists()).toBe(paid)
    if (paid) expect(row(w, 'storage').text()).toBe('0.0 MB / 1 GB')
  })

  it('names the plans with the days word of each language', async () => {
    await signInStore({ ...PROFILE, storagePlan: 'plix_month' })
    const w = mountPage(AccountProfile, { locale: 'de' })
    expect(row(w, 'plan').text()).toBe('Plix 31 Tage')
    expect(w.find('.profile-title').text()).toContain('ann')
  })
})
