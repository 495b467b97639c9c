import { describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { accountApi } from '../src/commands/accountApi.js'
import { createAccountStore } from '../src/composables/useAccount.js'
import { useReport } from '../src/composables/useReport.js'
import { fake } from './fakeNative.js'
import { PROFILE, answerSignIn, transfer } from './accountFixtures.js'

const NETWORK = 'TAVRIN_ERROR_API_NETWORK'

async function signedInStore(profile = PROFILE, transfers = []) {
  const store = createAccountStore()
  answerSignIn(profile, transfers)
  await store.login('ann@example.org', 'pw')
  return store
}

describe('accountApi', () => {
  it.each([
    ['login', ['a@b.c', 'pw'], 'login', { email: 'a@b.c', password: 'pw' }],
    ['loginAndSave', ['a@b.c', 'pw'], 'login_and_save', { email: 'a@b.c', password: 'pw' }],
    ['logout', [], 'logout', {}],
    [
      'createAccount',
      ['ann', 'pw', 'a@b.c', 'de'],
      'create_account',
      { username: 'ann', password: 'pw', email: 'a@b.c', language: 'de' },
    ],
    ['forgotPassword', ['a@b.c', 'fr'], 'forgot_password', { email: 'a@b.c', language: 'fr' }],
    ['verifyResetCode', ['a@b.c', '123 ', 'n'], 'verify_reset_code', { email: 'a@b.c', code: '123 ', newPassword: 'n' }],
    ['changePassword', ['old', 'new'], 'change_password', { currentPassword: 'old', newPassword: 'new' }],
    ['checkAuthStatus', [], 'check_auth_status', {}],
    ['getStoredCredentials', [], 'get_stored_credentials', {}],
    ['getStoredCredentialsWithPassword', [], 'get_stored_credentials_with_password', {}],
    ['autoLogin', [], 'auto_login', {}],
    [
      'sendSms',
      ['+33612345678', 'pw', 'fr'],
      'send_sms',
      { phoneNumber: '+33612345678', password: 'pw', language: 'fr' },
    ],
    [
      'uploadFile',
      ['/d/a.cry', 'bob@example.org', 'it'],
      'upload_file',
      { filePath: '/d/a.cry', recipientEmail: 'bob@example.org', language: 'it' },
    ],
    ['getTransferLimits', [], 'get_transfer_limits', {}],
    ['clearStoredCredentials', [], 'clear_stored_credentials', {}],
    ['getTransferHistory', [], 'get_transfer_history', {}],
    ['deleteTransfer', ['t-1'], 'delete_transfer', { transferId: 't-1' }],
  ])('%s sends %s with exactly its keys and hands back the reply', async (wrapper, args, command, sent) => {
    const reply = { success: true, marker: wrapper }
    fake.on(command, reply)
    await expect(accountApi[wrapper](...args)).resolves.toEqual(reply)
    expect(fake.invoke).toHaveBeenCalledWith(command, sent)
  })

  it('passes a refused call on as a rejection', async () => {
    fake.onReject('logout', 'missing key')
    await expect(accountApi.logout()).rejects.toBe('missing key')
  })
})

describe('account store: state and derived values', () => {
  it('falls back to a signed-out, free-plan view without a user', () => {
    const store = createAccountStore()
    expect(store.isAuthenticated.value).toBe(false)
    expect(store.username.value).toBe('')
    expect(store.email.value).toBe('')
    expect(store.smsCredit.value).toBe(0)
    expect(store.storagePlan.value).toBe('free')
    expect(store.storagePlanExpiry.value).toBe(null)
    expect(store.storageUsed.value).toBe(0)
    expect(store.tokenStatus.value).toBe('missing')
    expect(store.maxFilesForPlan.value).toBe(3)
    expect(store.hasPlixPlan.value).toBe(false)
  })

  it('keeps an empty text or a zero of the user record, and null falls back', async () => {
    const store = await signedInStore({ ...PROFILE, username: '', smsCredit: null, storageUsed: 0 })
    expect(store.username.value).toBe('')
    expect(store.smsCredit.value).toBe(0)
    expect(store.storageUsed.value).toBe(0)
  })

  it('gives the plan quota 3 or 50 until the limits arrive, then theirs', async () => {
    const paid = await signedInStore({ ...PROFILE, storagePlan: 'plix_year' })
    expect(paid.hasPlixPlan.value).toBe(true)
    expect(paid.maxFilesForPlan.value).toBe(50)

    fake.on('check_auth_status', { success: true, isAuthenticated: false, tokenStatus: 'missing' })
    fake.on('get_stored_credentials', { success: true, hasCredentials: false, email: null })
    fake.off('get_transfer_limits')
    paid.checkAndAutoLogin()
    const limits = await fake.nextCall('get_transfer_limits')
    limits.resolve({ maxFilesFree: 5, maxFilesPlix: 70 })
    await flushPromises()
    expect(paid.maxFilesForPlan.value).toBe(70)
  })

  it('counts only the transfers the service still stores', async () => {
    const store = await signedInStore(PROFILE, [
      transfer('a', 'available'),
      transfer('b', 'expired'),
      transfer('c', 'deleted'),
    ])
    expect(store.activeFilesCount.value).toBe(2)
  })

  it('gives screens a read-only view', async () => {
    const store = await signedInStore({ ...PROFILE })
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    store.user.value.username = 'mallory'
    store.fileTransfers.value.push(transfer('x'))
    expect(store.username.value).toBe(PROFILE.username)
    expect(store.fileTransfers.value).toHaveLength(0)
  })
})

describe('account store: login preferences', () => {
  it.each([
    ['true', true],
    ['false', false],
    ['TRUE', false],
    ['1', false],
    [null, false],
  ])('reads the stored text %s as %s', (text, flag) => {
    if (text !== null) {
      localStorage.setItem('saveCredentials', text)
      localStorage.setItem('autoLogin', text)
    }
    const store = createAccountStore()
    expect(store.saveCredentials.value).toBe(flag)
    expect(store.autoLogin.value).toBe(flag)
  })

  it('turns saving on with automatic sign-in, and stores both', () => {
    const store = createAccountStore()
    store.setAutoLogin(true)
    expect(store.saveCredentials.value).toBe(true)
    expect(localStorage.getItem('autoLogin')).toBe('true')
    expect(localStorage.getItem('saveCredentials')).toBe('true')
    expect(fake.calls()).toHaveLength(0)
  })

  it('turns automatic sign-in off with saving and deletes the saved login', async () => {
    const store = createAccountStore()
    store.setAutoLogin(true)
    fake.onReject('clear_stored_credentials', 'keyring locked')
    await store.setSaveCredentials(false)
    expect(store.autoLogin.value).toBe(false)
    expect(localStorage.getItem('autoLogin')).toBe('false')
    expect(localStorage.getItem('saveCredentials')).toBe('false')
    expect(fake.calls('clear_stored_credentials')).toHaveLength(1)
  })

  it('leaves saving alone when automatic sign-in is turned off', () => {
    const store = createAccountStore()
    store.setAutoLogin(true)
    store.setAutoLogin(false)
    expect(store.saveCredentials.value).toBe(true)
    expect(localStorage.getItem('saveCredentials')).toBe('true')
  })

  it('does not bring the two flags into line at load', () => {
    localStorage.setItem('autoLogin', 'true')
    const store = createAccountStore()
    expect(store.autoLogin.value).toBe(true)
    expect(store.saveCredentials.value).toBe(false)
  })
})

describe('account store: actions', () => {
  it('signs in with login_and_save only when saving, then loads status and history', async () => {
    const store = createAccountStore()
    answerSignIn(PROFILE, [transfer('a')])
    const reply = await store.login('ann@example.org', 'pw', true)
    expect(reply.success).toBe(true)
    expect(fake.calls().map((c) => c.name)).toEqual(['login_and_save', 'check_auth_status', 'get_transfer_history'])
    expect(store.tokenStatus.value).toBe('valid')
    expect(store.tokenTimeRemaining.value).toBe(3600)
    expect(store.fileTransfers.value.map((t) => t.id)).toEqual(['a'])

    const plain = createAccountStore()
    await plain.login('ann@example.org', 'pw')
    expect(fake.calls('login')).toHaveLength(1)
  })

  it('keeps isLoading set until the history after a sign-in is loaded', async () => {
    const store = createAccountStore()
    answerSignIn()
    fake.off('get_transfer_history')
    const done = store.login('a@b.c', 'pw')
    const history = await fake.nextCall('get_transfer_history')
    expect(store.isAuthenticated.value).toBe(true)
    expect(store.isLoading.value).toBe(true)
    history.resolve({ success: true, transfers: [], storageUsed: null, errorKey: null })
    await done
    expect(store.isLoading.value).toBe(false)
  })

  it.each([
    ['a failed reply', { success: false, user: null, errorKey: 'TAVRIN_ERROR_API_INVALID_CREDENTIALS' }],
    ['a success without a user', { success: true, user: null, errorKey: 'TAVRIN_ERROR_API_INVALID_RESPONSE' }],
  ])('does not sign in on %s and keeps its key', async (_, reply) => {
    const store = createAccountStore()
    fake.on('login', reply)
    await expect(store.login('a@b.c', 'pw')).resolves.toEqual(reply)
    expect(store.isAuthenticated.value).toBe(false)
    expect(store.error.value).toBe(reply.errorKey)
    expect(fake.calls()).toHaveLength(1)
  })

  it.each([
    ['login', (s) => s.login('a@b.c', 'pw'), 'login', { user: null }],
    ['logout', (s) => s.logout(), 'logout', {}],
    ['createAccount', (s) => s.createAccount('u', 'p', 'e', 'en'), 'create_account', {}],
    ['forgotPassword', (s) => s.forgotPassword('e', 'en'), 'forgot_password', {}],
    ['verifyResetCode', (s) => s.verifyResetCode('e', 'c', 'n'), 'verify_reset_code', {}],
    ['changePassword', (s) => s.changePassword('o', 'n'), 'change_password', {}],
  ])('%s counts a refused call as the network failure', async (_, act, command, extra) => {
    const store = await signedInStore()
    fake.onReject(command, 'bad arguments')
    const reply = await act(store)
    expect(reply).toEqual({ success: false, ...extra, errorKey: NETWORK })
    expect(store.error.value).toBe(NETWORK)
    expect(store.isLoading.value).toBe(false)
    expect(store.isAuthenticated.value).toBe(true)
  })

  it('signs out: drops user and list, turns automatic sign-in off, keeps the saved login', async () => {
    localStorage.setItem('saveCredentials', 'true')
    localStorage.setItem('autoLogin', 'true')
    const store = await signedInStore(PROFILE, [transfer('a')])
    fake.on('logout', { success: true, errorKey: null })
    await store.logout()
    expect(store.isAuthenticated.value).toBe(false)
    expect(store.fileTransfers.value).toEqual([])
    expect(store.tokenStatus.value).toBe('missing')
    expect(localStorage.getItem('autoLogin')).toBe('false')
    expect(localStorage.getItem('saveCredentials')).toBe('true')
    expect(fake.calls('clear_stored_credentials')).toHaveLength(0)
  })

  it('ends the session after a password change but keeps the list', async () => {
    localStorage.setItem('autoLogin', 'true')
    const store = await signedInStore(PROFILE, [transfer('a')])
    fake.on('change_password', { success: true, errorKey: null })
    fake.on('clear_stored_credentials', { success: true, errorKey: null })
    await store.changePassword('old', 'new')
    expect(store.isAuthenticated.value).toBe(false)
    expect(store.tokenStatus.value).toBe('missing')
    expect(store.autoLogin.value).toBe(false)
    expect(fake.calls('clear_stored_credentials')).toHaveLength(1)
    expect(store.fileTransfers.value).toHaveLength(1)
  })

  it('deletes the saved login after a reset, ignoring a failure to', async () => {
    localStorage.setItem('saveCredentials', 'true')
    localStorage.setItem('autoLogin', 'true')
    const store = createAccountStore()
    fake.on('verify_reset_code', { success: true, errorKey: null })
    fake.onReject('clear_stored_credentials', 'locked')
    await expect(store.verifyResetCode('e', 'c', 'n')).resolves.toEqual({ success: true, errorKey: null })
    expect(store.autoLogin.value).toBe(false)
    expect(store.saveCredentials.value).toBe(true)
    expect(store.error.value).toBe(null)
  })

  it('keeps isLoading set while any of two overlapping actions runs', async () => {
    const store = createAccountStore()
    const first = store.forgotPassword('a', 'en')
    const second = store.createAccount('u', 'p', 'e', 'en')
    fake.next('forgot_password').resolve({ success: true, errorKey: null })
    await first
    expect(store.isLoading.value).toBe(true)
    fake.next('create_account').resolve({ success: true, errorKey: null })
    await second
    expect(store.isLoading.value).toBe(false)
  })
})

describe('account store: transfers', () => {
  it('asks nothing while signed out', async () => {
    const store = createAccountStore()
    await expect(store.refreshTransferHistory()).resolves.toEqual({
      success: false,
      transfers: [],
      storageUsed: null,
      errorKey: 'TAVRIN_ERROR_API_NOT_AUTHENTICATED',
    })
    expect(fake.calls()).toHaveLength(0)
  })

  it('takes the storage figure of a reply only when it has one', async () => {
    const store = await signedInStore({ ...PROFILE, storageUsed: 10 }, [transfer('a'), transfer('b'), transfer('a')])
    fake.on('delete_transfer', { success: true, storageUsed: null, errorKey: null })
    await store.deleteFileTransfer('a')
    expect(store.fileTransfers.value.map((t) => t.id)).toEqual(['b'])
    expect(store.storageUsed.value).toBe(10)
    fake.on('get_transfer_history', { success: true, transfers: [], storageUsed: 99, errorKey: null })
    await store.refreshTransferHistory()
    expect(store.storageUsed.value).toBe(99)
  })

  it.each([
    ['a failed reply', (c) => c.resolve({ success: false, storageUsed: null, errorKey: 'TAVRIN_ERROR_API_TRANSFER_NOT_FOUND' })],
    ['a refused call', (c) => c.reject('bad')],
  ])('keeps the row after %s and never touches the error', async (_, settle) => {
    const store = await signedInStore(PROFILE, [transfer('a')])
    const done = store.deleteFileTransfer('a')
    expect(store.isLoadingTransfers.value).toBe(true)
    settle(fake.next('delete_transfer'))
    const reply = await done
    expect(reply.success).toBe(false)
    expect(store.fileTransfers.value).toHaveLength(1)
    expect(store.error.value).toBe(null)
    expect(store.isLoadingTransfers.value).toBe(false)
  })

  const unreadable = { success: false, transfers: [], storageUsed: null, errorKey: 'TAVRIN_ERROR_API_INVALID_RESPONSE' }

  it.each([
    ['a list', { success: true, transfers: [transfer('old')], storageUsed: 1, errorKey: null }],
    ['a failure', unreadable],
  ])('applies the newest history reply even when an older one, %s, arrives after it', async (_, old) => {
    useReport().reset()
    const store = await signedInStore(PROFILE, [transfer('start')])
    fake.off('get_transfer_history')
    const older = store.refreshTransferHistory()
    const newer = store.refreshTransferHistory()
    const [first, second] = fake.pending('get_transfer_history')
    second.resolve({ success: true, transfers: [transfer('new')], storageUsed: 2, errorKey: null })
    await newer
    expect(store.isLoadingTransfers.value).toBe(true)
    first.resolve(old)
    await older
    expect(store.fileTransfers.value.map((t) => t.id)).toEqual(['new'])
    expect(store.storageUsed.value).toBe(2)
    expect(store.isLoadingTransfers.value).toBe(false)
    expect(useReport().hasMessage.value).toBe(false)
  })

  it('reports a failed history on the message line and keeps the list, but not after the session ended', async () => {
    useReport().reset()
    const store = await signedInStore(PROFILE, [transfer('start')])
    expect(store.transfersKnown.value).toBe(true)
    fake.on('get_transfer_history', unreadable)
    await store.refreshTransferHistory()
    expect(useReport().messageKey.value).toBe('TAVRIN_ERROR_API_INVALID_RESPONSE')
    expect(store.fileTransfers.value.map((t) => t.id)).toEqual(['start'])
    expect(store.transfersKnown.value).toBe(true)

    useReport().reset()
    fake.off('get_transfer_history')
    const late = store.refreshTransferHistory()
    fake.on('logout', { success: true, errorKey: null })
    await store.logout()
    expect(store.transfersKnown.value).toBe(false)
    fake.next('get_transfer_history').reject('gone')
    await late
    expect(useReport().hasMessage.value).toBe(false)
  })

  it('does not bring back a deleted row or a signed-out list from a late reply', async () => {
    const store = await signedInStore(PROFILE, [transfer('a'), transfer('b')])
    fake.off('get_transfer_history')
    const loading = store.refreshTransferHistory()
    fake.on('delete_transfer', { success: true, storageUsed: null, errorKey: null })
    await store.deleteFileTransfer('a')
    fake.next('get_transfer_history').resolve({ success: true, transfers: [transfer('a'), transfer('b')] })
    await loading
    expect(store.fileTransfers.value.map((t) => t.id)).toEqual(['b'])

    const late = store.refreshTransferHistory()
    fake.on('logout', { success: true, errorKey: null })
    await store.logout()
    fake.next('get_transfer_history').resolve({ success: true, transfers: [transfer('b')], storageUsed: 5 })
    await late
    expect(store.fileTransfers.value).toEqual([])
  })
})

describe('account store: session restore', () => {
  const valid = { success: true, isAuthenticated: true, tokenStatus: 'valid', timeRemainingSeconds: 50, errorKey: null }
  const expired = { success: true, isAuthenticated: false, tokenStatus: 'expired', timeRemainingSeconds: null }
  const ok = { success: true, user: PROFILE, errorKey: null }
  const refused = { success: false, user: null, errorKey: 'TAVRIN_ERROR_API_INVALID_CREDENTIALS' }
  const stored = { success: true, hasCredentials: true, email: 'ann@example.org', errorKey: null }

  it.each([
    ['a valid token signs in once', valid, true, [ok], ['check_auth_status', 'auto_login', 'get_transfer_history'], true],
    [
      'a valid token whose sign-in fails tries again with automatic sign-in on',
      valid,
      true,
      [refused, ok],
      ['check_auth_status', 'auto_login', 'auto_login', 'check_auth_status', 'get_transfer_history'],
      true,
    ],
    [
      'a valid token whose sign-in fails goes to the saved login with automatic sign-in off',
      valid,
      false,
      [refused],
      ['check_auth_status', 'auto_login', 'get_stored_credentials'],
      false,
    ],
    [
      'no token and automatic sign-in on',
      expired,
      true,
      [ok],
      ['check_auth_status', 'auto_login', 'check_auth_status', 'get_transfer_history'],
      true,
    ],
    ['no token and automatic sign-in off', expired, false, [], ['check_auth_status', 'get_stored_credentials'], false],
  ])('%s', async (_, status, auto, logins, commands, restored) => {
    localStorage.setItem('autoLogin', String(auto))
    const store = createAccountStore()
    fake.on('get_transfer_limits', { maxFilesFree: 3, maxFilesPlix: 50 })
    fake.on('check_auth_status', status)
    const queue = [...logins]
    fake.on('auto_login', () => queue.shift())
    fake.on('get_stored_credentials', stored)
    fake.on('get_transfer_history', { success: true, transfers: [], storageUsed: null, errorKey: null })
    const result = await store.checkAndAutoLogin()
    expect(fake.calls().map((c) => c.name).filter((n) => n !== 'get_transfer_limits')).toEqual(commands)
    expect(result.autoLoggedIn).toBe(restored)
    expect(store.isAuthenticated.value).toBe(restored)
    if (!restored) {
      expect(result).toEqual({ success: true, autoLoggedIn: false, hasStoredCredentials: true, storedEmail: 'ann@example.org' })
    }
    expect(store.error.value).toBe(null)
    expect(store.isLoading.value).toBe(false)
  })

  it('copies nothing from a reply that reports no valid token', async () => {
    const store = createAccountStore()
    fake.on('check_auth_status', { ...expired, tokenStatus: 'invalid' })
    fake.on('get_stored_credentials', { success: true, hasCredentials: false, email: null })
    await store.checkAndAutoLogin()
    expect(store.tokenStatus.value).toBe('missing')
  })

  it('reports a refused call as the network failure and stays signed out', async () => {
    localStorage.setItem('autoLogin', 'true')
    const store = createAccountStore()
    fake.on('check_auth_status', expired)
    fake.onReject('auto_login', 'bridge gone')
    await expect(store.checkAndAutoLogin()).resolves.toEqual({ success: false, autoLoggedIn: false })
    expect(store.error.value).toBe(NETWORK)
    expect(store.isLoading.value).toBe(false)
  })

  it('runs once for callers that ask while it runs, and again afterwards', async () => {
    const store = createAccountStore()
    fake.on('get_stored_credentials', { success: true, hasCredentials: false, email: null })
    const first = store.checkAndAutoLogin()
    const second = store.checkAndAutoLogin()
    expect(fake.calls('check_auth_status')).toHaveLength(1)
    fake.next('check_auth_status').resolve(expired)
    const [a, b] = await Promise.all([first, second])
    expect(a).toBe(b)
    expect(fake.calls('get_transfer_limits')).toHaveLength(1)
    fake.on('check_auth_status', expired)
    await store.checkAndAutoLogin()
    expect(fake.calls('check_auth_status')).toHaveLength(2)
  })

  it('logs a failed limits request and keeps the fallback quota', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    const store = createAccountStore()
    fake.onReject('get_transfer_limits', 'no')
    fake.on('check_auth_status', expired)
    fake.on('get_stored_credentials', { success: true, hasCredentials: false, email: null })
    await store.checkAndAutoLogin()
    await flushPromises()
    expect(log).toHaveBeenCalledWith('Failed to load transfer limits:', 'no')
    expect(store.maxFilesForPlan.value).toBe(3)
  })
})
