import { fake } from './fakeNative.js'

// Records as the account commands answer them.
export const PROFILE = Object.freeze({
  isAuthenticated: true,
  username: 'ann',
  email: 'ann@example.org',
  lastLoginDate: '2026-03-04T09:05:00Z',
  smsCredit: 5,
  storagePlan: 'free',
  storagePlanExpiry: null,
  storageUsed: 0,
  accountState: 'verified',
  saveCredentials: false,
  autoLogin: false,
})

const PRESENT = ['available', 'downloaded', 'expired']

export function transfer(id, status = 'available', extra = {}) {
  return {
    id,
    recipientEmail: `${id}@example.org`,
    originalFilename: `${id}.pdf.cry`,
    expiresAt: '2026-03-06T00:00:00Z',
    downloadedAt: null,
    fileDeletedAt: null,
    status,
    isPresent: PRESENT.includes(status),
    isActive: status === 'available' || status === 'downloaded',
    ...extra,
  }
}

// Answers the commands of a sign-in: the login itself, the token status and
// the transfer list.
export function answerSignIn(profile = PROFILE, transfers = []) {
  const reply = { success: true, user: profile, errorKey: null }
  fake.on('login', reply)
  fake.on('login_and_save', reply)
  fake.on('check_auth_status', {
    success: true,
    isAuthenticated: true,
    tokenStatus: 'valid',
    timeRemainingSeconds: 3600,
    errorKey: null,
  })
  fake.on('get_transfer_history', { success: true, transfers, storageUsed: null, errorKey: null })
}

// The shared store back to signed out with both preferences off, and the
// message line empty, so one test's sign-in does not leak into the next.
export async function resetAccountStore() {
  const { useAccount } = await import('../src/composables/useAccount.js')
  const { useReport } = await import('../src/composables/useReport.js')
  const store = useAccount()
  fake.on('logout', { success: true, errorKey: null })
  fake.on('clear_stored_credentials', { success: true, errorKey: null })
  if (store.isAuthenticated.value) await store.logout()
  await store.setSaveCredentials(false)
  store.clearError()
  useReport().reset()
}

export async function signInStore(profile = PROFILE, transfers = []) {
  const { useAccount } = await import('../src/composables/useAccount.js')
  answerSignIn(profile, transfers)
  await useAccount().login(profile.email, 'pw')
}

// A restore that finds no session and no saved login.
export function answerNoSession() {
  fake.on('get_transfer_limits', { maxFilesFree: 3, maxFilesPlix: 50 })
  fake.on('check_auth_status', {
    success: true,
    isAuthenticated: false,
    tokenStatus: 'missing',
    timeRemainingSeconds: null,
    errorKey: null,
  })
  fake.on('get_stored_credentials', { success: true, hasCredentials: false, email: null, errorKey: null })
  fake.on('get_stored_credentials_with_password', {
    success: true,
    hasCredentials: false,
    email: null,
    password: null,
    errorKey: null,
  })
  fake.on('clear_stored_credentials', { success: true, errorKey: null })
}
