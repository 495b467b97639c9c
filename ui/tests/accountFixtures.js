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
