import { afterEach, describe, expect, it } from 'vitest'
import { enableAutoUnmount, flushPromises } from '@vue/test-utils'
import ChangePasswordForm from '../src/components/ChangePasswordForm.vue'
import CreateAccountForm from '../src/components/CreateAccountForm.vue'
import ForgotPasswordForm from '../src/components/ForgotPasswordForm.vue'
import LoginForm from '../src/components/LoginForm.vue'
import { useAccount } from '../src/composables/useAccount.js'
import { useReport } from '../src/composables/useReport.js'
import { fake } from './fakeNative.js'
import { mountPage } from './mountPage.js'
import { PROFILE, answerSignIn, resetAccountStore, signInStore } from './accountFixtures.js'

afterEach(resetAccountStore)
enableAutoUnmount(afterEach)

const OK = { success: true, errorKey: null }
const report = () => ({ key: useReport().messageKey.value, type: useReport().type.value })
const submitDisabled = (w) => w.find('button[type="submit"]').attributes('disabled') !== undefined
const inputsDisabled = (w) => w.findAll('input').every((i) => i.attributes('disabled') !== undefined)

function savedLogin(hasCredentials, email = null, password = null) {
  fake.on('get_stored_credentials_with_password', { success: true, hasCredentials, email, password, errorKey: null })
}

describe('sign-in form', () => {
  it('fills itself from the props alone when both are given', async () => {
    const w = mountPage(LoginForm, { props: { initialEmail: 'a@b.c', initialPassword: 'pw' }, attachTo: document.body })
    await flushPromises()
    expect(w.find('#login-email').element.value).toBe('a@b.c')
    expect(w.find('#login-password').element.value).toBe('pw')
    expect(fake.calls()).toHaveLength(0)
    expect(document.activeElement).toBe(w.find('#login-email').element)
  })

  it('reads the saved login when a prop is missing and ticks the save box', async () => {
    savedLogin(true, 'saved@b.c', 'secret')
    const w = mountPage(LoginForm, { props: { initialEmail: 'a@b.c' } })
    await flushPromises()
    expect(w.find('#login-email').element.value).toBe('saved@b.c')
    expect(w.find('#login-password').element.value).toBe('secret')
    expect(w.find('.save-credentials').element.checked).toBe(true)
    expect(localStorage.getItem('saveCredentials')).toBe('true')
  })

  it('unticks both boxes and deletes the saved login when there is none', async () => {
    useAccount().setAutoLogin(true)
    savedLogin(false)
    fake.on('clear_stored_credentials', OK)
    const w = mountPage(LoginForm)
    await flushPromises()
    expect(w.find('.save-credentials').element.checked).toBe(false)
    expect(w.find('.auto-login').element.checked).toBe(false)
    expect(fake.calls('clear_stored_credentials')).toHaveLength(1)
  })

  it('couples the boxes through the store', async () => {
    savedLogin(false)
    fake.on('clear_stored_credentials', OK)
    const w = mountPage(LoginForm)
    await flushPromises()
    await w.find('.auto-login').setValue(true)
    expect(w.find('.save-credentials').element.checked).toBe(true)
    await w.find('.save-credentials').setValue(false)
    await flushPromises()
    expect(w.find('.auto-login').element.checked).toBe(false)
    expect(fake.calls('clear_stored_credentials')).toHaveLength(1)
  })

  it.each([
    [true, 'login_and_save'],
    [false, 'login'],
  ])('with saving %s signs in through %s and reports success', async (save, command) => {
    savedLogin(false)
    fake.on('clear_stored_credentials', OK)
    if (save) useAccount().setSaveCredentials(true)
    savedLogin(save, save ? 'a@b.c' : null, save ? 'pw' : null)
    answerSignIn()
    fake.off(command)
    const w = mountPage(LoginForm)
    await flushPromises()
    await w.find('#login-email').setValue('a@b.c')
    await w.find('#login-password').setValue('')
    expect(submitDisabled(w)).toBe(true)
    await w.find('#login-password').setValue('pw')
    expect(submitDisabled(w)).toBe(false)
    await w.find('form').trigger('submit')
    const call = fake.next(command)
    expect(call.args).toEqual({ email: 'a@b.c', password: 'pw' })
    await flushPromises()
    expect(inputsDisabled(w)).toBe(true)
    expect(w.find('button[type="submit"]').text()).toBe('Signing in...')
    call.resolve({ success: true, user: PROFILE, errorKey: null })
    await flushPromises()
    expect(w.emitted('success')).toHaveLength(1)
  })

  it('keeps the fields and reports a refused password', async () => {
    savedLogin(false)
    fake.on('login', { success: false, user: null, errorKey: 'TAVRIN_ERROR_API_INVALID_CREDENTIALS' })
    const w = mountPage(LoginForm)
    await flushPromises()
    await w.find('#login-email').setValue('a@b.c')
    await w.find('#login-password').setValue('wrong')
    await w.find('form').trigger('submit')
    await flushPromises()
    expect(report()).toEqual({ key: 'TAVRIN_ERROR_API_INVALID_CREDENTIALS', type: 'error' })
    expect(w.find('#login-email').element.value).toBe('a@b.c')
    expect(w.find('#login-password').element.value).toBe('wrong')
    expect(w.emitted('success')).toBeUndefined()
  })

  it('leads to the reset and creation forms', async () => {
    savedLogin(false)
    const w = mountPage(LoginForm)
    await w.find('.forgot-link').trigger('click')
    await w.find('.create-link').trigger('click')
    expect(w.emitted('forgotPassword')).toHaveLength(1)
    expect(w.emitted('createAccount')).toHaveLength(1)
  })
})

describe('account creation form', () => {
  async function fill(w, [username, email, password, confirmation]) {
    await w.find('#create-username').setValue(username)
    await w.find('#create-email').setValue(email)
    await w.find('#create-new').setValue(password)
    await w.find('#create-confirm').setValue(confirmation)
  }

  it.each([
    [['', 'a@b.c', 'p', 'p'], true],
    [['ann', '', 'p', 'p'], true],
    [['ann', 'a@b.c', '', ''], true],
    [['ann', 'a@b.c', 'p', ''], true],
    [['ann', 'a@b.c', 'p', 'q'], true],
    [['ann', 'a@b.c', 'p', 'p'], false],
  ])('with %j the submit button is disabled: %s', async (values, disabled) => {
    const w = mountPage(CreateAccountForm)
    await fill(w, values)
    expect(submitDisabled(w)).toBe(disabled)
    const mismatch = values[3] !== '' && values[2] !== values[3]
    expect(w.find('#create-confirm').classes('input-error')).toBe(mismatch)
  })

  it('sends the language in use at submission, then empties the fields', async () => {
    const w = mountPage(CreateAccountForm, { locale: 'en' })
    await fill(w, ['ann', 'a@b.c', 'p', 'p'])
    w.vm.$i18n.locale = 'de'
    await w.find('form').trigger('submit')
    const call = fake.next('create_account')
    expect(call.args).toEqual({ username: 'ann', password: 'p', email: 'a@b.c', language: 'de' })
    await flushPromises()
    expect(inputsDisabled(w)).toBe(true)
    expect(w.find('button[type="submit"]').text()).toBe('Wird erstellt…')
    // The way back to the sign-in form waits for the answer too.
    expect(w.find('.login-link').element.disabled).toBe(true)
    call.resolve(OK)
    await flushPromises()
    expect(w.find('.login-link').element.disabled).toBe(false)
    expect(report()).toEqual({ key: 'account.create.success', type: 'information' })
    expect(w.findAll('input').map((i) => i.element.value)).toEqual(['', '', '', ''])
    expect(w.emitted('success')).toHaveLength(1)
  })

  it.each([
    ['with a key', 'TAVRIN_ERROR_API_USER_ALREADY_EXISTS', { key: 'TAVRIN_ERROR_API_USER_ALREADY_EXISTS', type: 'error' }],
    ['without a key', null, { key: 'REPORT_EMPTY_TEXT', type: 'none' }],
  ])('keeps the fields after a failure %s', async (_, errorKey, shown) => {
    fake.on('create_account', { success: false, errorKey })
    const w = mountPage(CreateAccountForm)
    await fill(w, ['ann', 'a@b.c', 'p', 'p'])
    await w.find('form').trigger('submit')
    await flushPromises()
    expect(report()).toEqual(shown)
    expect(w.find('#create-username').element.value).toBe('ann')
    expect(w.emitted('success')).toBeUndefined()
  })
})

describe('password reset form', () => {
  async function toCodeStage(w) {
    fake.on('forgot_password', OK)
    await w.find('#forgot-email').setValue('a@b.c')
    await w.find('form').trigger('submit')
    await flushPromises()
  }

  it('sends the code, then resets with the kept e-mail', async () => {
    const w = mountPage(ForgotPasswordForm, { locale: 'fr', attachTo: document.body })
    await toCodeStage(w)
    expect(fake.calls('forgot_password')[0].args).toEqual({ email: 'a@b.c', language: 'fr' })
    expect(report()).toEqual({ key: 'account.forgot.codeSent', type: 'information' })
    expect(w.find('#forgot-email').exists()).toBe(false)
    expect(document.activeElement).toBe(w.find('#forgot-code').element)

    await w.find('#forgot-code').setValue('123 ')
    await w.find('#forgot-new').setValue('n')
    expect(submitDisabled(w)).toBe(true)
    await w.find('#forgot-confirm').setValue('x')
    expect(w.find('#forgot-confirm').classes('input-error')).toBe(true)
    expect(submitDisabled(w)).toBe(true)
    await w.find('#forgot-confirm').setValue('n')
    expect(submitDisabled(w)).toBe(false)
    fake.on('verify_reset_code', OK)
    fake.on('clear_stored_credentials', OK)
    await w.find('form').trigger('submit')
    await flushPromises()
    expect(fake.calls('verify_reset_code')[0].args).toEqual({ email: 'a@b.c', code: '123 ', newPassword: 'n' })
    expect(report()).toEqual({ key: 'account.forgot.success', type: 'information' })
    expect(w.emitted('success')).toEqual([['a@b.c', 'n']])
  })

  it.each([
    ['a failure without a key', () => ({ success: false, errorKey: null }), 'TAVRIN_ERROR_API_PASSWORD_RESET_FAILED'],
    ['a refused call', () => Promise.reject('gone'), 'TAVRIN_ERROR_API_NETWORK'],
    ['a failure with its key', () => ({ success: false, errorKey: 'TAVRIN_ERROR_API_VALIDATION' }), 'TAVRIN_ERROR_API_VALIDATION'],
  ])('stays at the e-mail stage after %s', async (_, answer, key) => {
    fake.on('forgot_password', answer)
    const w = mountPage(ForgotPasswordForm)
    await w.find('#forgot-email').setValue('a@b.c')
    await w.find('form').trigger('submit')
    await flushPromises()
    expect(report()).toEqual({ key, type: 'error' })
    expect(w.find('#forgot-email').element.value).toBe('a@b.c')
  })

  it('keeps the code stage and its fields after a refused code', async () => {
    const w = mountPage(ForgotPasswordForm)
    await toCodeStage(w)
    fake.on('verify_reset_code', { success: false, errorKey: 'TAVRIN_ERROR_API_INVALID_RESET_CODE' })
    await w.find('#forgot-code').setValue('999')
    await w.find('#forgot-new').setValue('n')
    await w.find('#forgot-confirm').setValue('n')
    await w.find('form').trigger('submit')
    await flushPromises()
    expect(report()).toEqual({ key: 'TAVRIN_ERROR_API_INVALID_RESET_CODE', type: 'error' })
    expect(w.find('#forgot-code').element.value).toBe('999')
    expect(w.emitted('success')).toBeUndefined()
  })

  it('goes back from either stage', async () => {
    const w = mountPage(ForgotPasswordForm)
    await toCodeStage(w)
    await w.find('.back-link').trigger('click')
    expect(w.emitted('back')).toHaveLength(1)
  })
})

describe('password change form', () => {
  async function fill(w, current, next, confirmation) {
    await w.find('#change-current').setValue(current)
    await w.find('#change-new').setValue(next)
    await w.find('#change-confirm').setValue(confirmation)
  }

  it('sends a new password equal to the current one and reports with the e-mail read before', async () => {
    await signInStore()
    fake.on('clear_stored_credentials', OK)
    const w = mountPage(ChangePasswordForm)
    await fill(w, 'same', 'same', 'same')
    await w.find('form').trigger('submit')
    const call = fake.next('change_password')
    expect(call.args).toEqual({ currentPassword: 'same', newPassword: 'same' })
    await flushPromises()
    expect(inputsDisabled(w)).toBe(true)
    expect(w.find('.cancel-button').attributes('disabled')).toBeDefined()
    expect(w.find('button[type="submit"]').text()).toBe('Changing...')
    call.resolve(OK)
    await flushPromises()
    expect(useAccount().isAuthenticated.value).toBe(false)
    expect(report()).toEqual({ key: 'account.changePassword.success', type: 'information' })
    expect(w.emitted('success')).toEqual([[PROFILE.email, 'same']])
  })

  it.each([
    ['', 'n', 'n', true],
    ['c', '', '', true],
    ['c', 'n', 'm', true],
    ['c', 'n', 'n', false],
  ])('with %j, %j, %j the submit button is disabled: %s', async (current, next, confirmation, disabled) => {
    const w = mountPage(ChangePasswordForm)
    await fill(w, current, next, confirmation)
    expect(submitDisabled(w)).toBe(disabled)
  })

  it('keeps the fields and shows the fallback after a failure without a key', async () => {
    await signInStore()
    fake.on('change_password', { success: false, errorKey: null })
    const w = mountPage(ChangePasswordForm)
    await fill(w, 'c', 'n', 'n')
    await w.find('form').trigger('submit')
    await flushPromises()
    expect(report()).toEqual({ key: 'TAVRIN_ERROR_API_PASSWORD_CHANGE_FAILED', type: 'error' })
    expect(w.find('#change-current').element.value).toBe('c')
    expect(useAccount().isAuthenticated.value).toBe(true)
    await w.find('.cancel-button').trigger('click')
    expect(w.emitted('cancel')).toHaveLength(1)
  })
})
