import { computed, readonly, ref } from 'vue'
import { accountApi, onSessionInvalid } from '../commands/accountApi.js'
import { useReport } from './useReport.js'

// Everything the page knows about the account, shared by every screen: the
// signed-in user, the token's status, the two login preferences (kept in
// local storage), the transfer list and the plan limits. Only the actions
// below change it; screens get read-only views. A history that cannot be
// read says so on the message line and never passes for an empty one; a
// deletion that fails says so there too, wherever its dialog went.

export const NETWORK_ERROR = 'TAVRIN_ERROR_API_NETWORK'
const NOT_AUTHENTICATED = 'TAVRIN_ERROR_API_NOT_AUTHENTICATED'
const DELETE_FAILED = 'account.transfers.deleteFailed'
const SAVE_KEY = 'saveCredentials'
const AUTO_KEY = 'autoLogin'

function storage() {
  try {
    return window.localStorage
  } catch {
    return null
  }
}

function readFlag(key) {
  try {
    return storage()?.getItem(key) === 'true'
  } catch {
    return false
  }
}

function writeFlag(key, flag) {
  try {
    storage()?.setItem(key, flag ? 'true' : 'false')
  } catch (e) {
    console.warn('Login preference not saved:', e)
  }
}

function orFallback(value, fallback) {
  return value === null || value === undefined ? fallback : value
}

const isPaidPlan = (plan) => plan === 'plix_month' || plan === 'plix_year'

// Counts overlapping runs so the flag stays set until the last one ends.
function busyFlag() {
  const running = ref(0)
  return {
    flag: computed(() => running.value > 0),
    async around(work) {
      running.value++
      try {
        return await work()
      } finally {
        running.value--
      }
    },
  }
}

export function createAccountStore() {
  const user = ref(null)
  const error = ref(null)
  const tokenStatus = ref('missing')
  const tokenTimeRemaining = ref(null)
  const saveCredentials = ref(readFlag(SAVE_KEY))
  const autoLogin = ref(readFlag(AUTO_KEY))
  const fileTransfers = ref([])
  // Whether fileTransfers holds a list the service gave in this session.
  const transfersKnown = ref(false)
  const transferLimits = ref(null)
  const loading = busyFlag()
  const loadingTransfers = busyFlag()

  // A new sign-in or a sign-out starts a new session: replies to requests of
  // an older one are not applied to it.
  let session = 0
  // The latest history request; an older reply arriving later is stale.
  let historyRequest = 0
  let restoring = null

  const field = (name, fallback) => computed(() => orFallback(user.value?.[name], fallback))
  const isAuthenticated = field('isAuthenticated', false)
  const storagePlan = field('storagePlan', 'free')
  const hasPlixPlan = computed(() => isPaidPlan(storagePlan.value))
  const activeFilesCount = computed(() => fileTransfers.value.filter((t) => t.isPresent === true).length)
  const maxFilesForPlan = computed(() => {
    const limits = transferLimits.value
    if (limits) return hasPlixPlan.value ? limits.maxFilesPlix : limits.maxFilesFree
    return hasPlixPlan.value ? 50 : 3
  })

  function startSession(profile) {
    session++
    user.value = profile
    fileTransfers.value = []
    transfersKnown.value = false
  }

  function endSession() {
    session++
    user.value = null
    tokenStatus.value = 'missing'
    tokenTimeRemaining.value = null
  }

  // The session is no longer valid (it expired, or another window signed
  // out): the page signs out without the service, the user is told, and the
  // results stay for the account (the window keeps them).
  function sessionLost() {
    if (!isAuthenticated.value) return
    endSession()
    fileTransfers.value = []
    transfersKnown.value = false
    useReport().setError('account.sessionEnded')
  }
  onSessionInvalid(sessionLost)

  function takeStorageUsed(storageUsed) {
    if (storageUsed !== null && storageUsed !== undefined && user.value) {
      user.value = { ...user.value, storageUsed }
    }
  }

  // The shared frame of the account actions: the loading flag, the error of
  // a failed reply and the network key for a refused call.
  async function accountAction(call, isSuccess, onSuccess, failure = {}) {
    return loading.around(async () => {
      error.value = null
      let reply
      try {
        reply = await call()
      } catch {
        error.value = NETWORK_ERROR
        return { success: false, ...failure, errorKey: NETWORK_ERROR }
      }
      if (isSuccess(reply)) {
        await onSuccess(reply)
      } else {
        error.value = reply?.errorKey ?? null
      }
      return reply
    })
  }

  const succeeded = (reply) => reply?.success === true
  const signedIn = (reply) => reply?.success === true && reply.user !== null && reply.user !== undefined

  async function clearSavedLogin() {
    try {
      await accountApi.clearStoredCredentials()
    } catch {
      // The saved login stays; nothing the user can do about it here.
    }
  }

  function setAutoLogin(flag) {
    autoLogin.value = flag
    writeFlag(AUTO_KEY, flag)
    if (flag && !saveCredentials.value) setSaveCredentials(true)
  }

  async function setSaveCredentials(flag) {
    saveCredentials.value = flag
    writeFlag(SAVE_KEY, flag)
    if (!flag) {
      if (autoLogin.value) setAutoLogin(false)
      await clearSavedLogin()
    }
  }

  async function refreshTokenStatus() {
    let reply
    try {
      reply = await accountApi.checkAuthStatus()
    } catch {
      return {
        success: false,
        isAuthenticated: false,
        tokenStatus: 'missing',
        timeRemainingSeconds: null,
        errorKey: NETWORK_ERROR,
      }
    }
    if (reply?.success === true) {
      tokenStatus.value = reply.tokenStatus
      tokenTimeRemaining.value = reply.timeRemainingSeconds
    }
    return reply
  }

  async function refreshTransferHistory() {
    if (!isAuthenticated.value) {
      return { success: false, transfers: [], storageUsed: null, errorKey: NOT_AUTHENTICATED }
    }
    const request = ++historyRequest
    const forSession = session
    return loadingTransfers.around(async () => {
      let reply
      try {
        reply = await accountApi.getTransferHistory()
      } catch {
        reply = { success: false, transfers: [], storageUsed: null, errorKey: NETWORK_ERROR }
      }
      if (request !== historyRequest || forSession !== session) return reply
      if (reply?.success === true) {
        fileTransfers.value = reply.transfers ?? []
        transfersKnown.value = true
        takeStorageUsed(reply.storageUsed)
      } else {
        // The last list stays as it was, and so does the unknown one.
        useReport().setError(reply?.errorKey || 'errors.generic')
      }
      return reply
    })
  }

  async function deleteFileTransfer(id) {
    const forSession = session
    return loadingTransfers.around(async () => {
      let reply
      try {
        reply = await accountApi.deleteTransfer(id)
      } catch {
        reply = { success: false, storageUsed: null, errorKey: NETWORK_ERROR }
      }
      if (reply?.success === true) {
        // A history reply still on its way was asked before this deletion.
        historyRequest++
        fileTransfers.value = fileTransfers.value.filter((t) => t.id !== id)
        if (forSession === session) takeStorageUsed(reply.storageUsed)
      } else if (forSession === session) {
        // The row stays; the reason is the service's (already gone, session
        // expired), else the plain failure.
        useReport().setError(reply?.errorKey || DELETE_FAILED)
      }
      return reply
    })
  }

  async function loadTransferLimits() {
    try {
      transferLimits.value = await accountApi.getTransferLimits()
    } catch (e) {
      console.error('Failed to load transfer limits:', e)
    }
  }

  function login(email, password, save = false) {
    return accountAction(
      () => (save ? accountApi.loginAndSave(email, password) : accountApi.login(email, password)),
      signedIn,
      async (reply) => {
        startSession(reply.user)
        await refreshTokenStatus()
        await refreshTransferHistory()
      },
      { user: null },
    )
  }

  function logout() {
    return accountAction(
      () => accountApi.logout(),
      succeeded,
      () => {
        endSession()
        fileTransfers.value = []
        transfersKnown.value = false
        setAutoLogin(false)
      },
    )
  }

  function createAccount(username, password, email, language) {
    return accountAction(() => accountApi.createAccount(username, password, email, language), succeeded, () => {})
  }

  function forgotPassword(email, language) {
    return accountAction(() => accountApi.forgotPassword(email, language), succeeded, () => {})
  }

  function verifyResetCode(email, code, newPassword) {
    return accountAction(
      () => accountApi.verifyResetCode(email, code, newPassword),
      succeeded,
      async () => {
        await clearSavedLogin()
        setAutoLogin(false)
      },
    )
  }

  function changePassword(currentPassword, newPassword) {
    return accountAction(
      () => accountApi.changePassword(currentPassword, newPassword),
      succeeded,
      async () => {
        endSession()
        await clearSavedLogin()
        setAutoLogin(false)
      },
    )
  }

  async function restore() {
    return loading.around(async () => {
      error.value = null
      loadTransferLimits()
      try {
        const status = await accountApi.checkAuthStatus()
        if (status?.isAuthenticated === true) {
          tokenStatus.value = status.tokenStatus
          tokenTimeRemaining.value = status.timeRemainingSeconds
          const reply = await accountApi.autoLogin()
          if (signedIn(reply)) {
            startSession(reply.user)
            await refreshTransferHistory()
            return { success: true, autoLoggedIn: true }
          }
        }
        if (autoLogin.value) {
          const reply = await accountApi.autoLogin()
          if (signedIn(reply)) {
            startSession(reply.user)
            await refreshTokenStatus()
            await refreshTransferHistory()
            return { success: true, autoLoggedIn: true }
          }
        }
        const stored = await accountApi.getStoredCredentials()
        return {
          success: true,
          autoLoggedIn: false,
          hasStoredCredentials: stored?.hasCredentials === true,
          storedEmail: stored?.email ?? null,
        }
      } catch {
        error.value = NETWORK_ERROR
        return { success: false, autoLoggedIn: false }
      }
    })
  }

  // The frame and the account screen both ask at start; they share one run
  // rather than signing in twice.
  function checkAndAutoLogin() {
    if (!restoring) {
      restoring = restore().finally(() => {
        restoring = null
      })
    }
    return restoring
  }

  return {
    user: readonly(user),
    isLoading: loading.flag,
    error: readonly(error),
    tokenStatus: readonly(tokenStatus),
    tokenTimeRemaining: readonly(tokenTimeRemaining),
    saveCredentials: readonly(saveCredentials),
    autoLogin: readonly(autoLogin),
    fileTransfers: readonly(fileTransfers),
    transfersKnown: readonly(transfersKnown),
    isLoadingTransfers: loadingTransfers.flag,

    isAuthenticated,
    username: field('username', ''),
    email: field('email', ''),
    smsCredit: field('smsCredit', 0),
    storagePlan,
    storagePlanExpiry: field('storagePlanExpiry', null),
    storageUsed: field('storageUsed', 0),
    activeFilesCount,
    hasPlixPlan,
    maxFilesForPlan,

    login,
    logout,
    createAccount,
    forgotPassword,
    verifyResetCode,
    changePassword,
    refreshTokenStatus,
    checkAndAutoLogin,
    clearError: () => {
      error.value = null
    },
    setSaveCredentials,
    setAutoLogin,
    refreshTransferHistory,
    deleteFileTransfer,
  }
}

const store = createAccountStore()

export function useAccount() {
  return store
}
