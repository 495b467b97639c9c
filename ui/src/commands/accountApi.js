import { invoke } from '../native.js'

// One thin wrapper per account, sharing or transfer command: the arguments go out
// under exactly these keys, the reply comes back unchanged, and a refused call
// stays a rejection for the caller to count. A reply of a session call that
// says the session is no longer valid is also told to `onSessionInvalid`'s
// listener (the account store).

const SESSION_INVALID = new Set(['TAVRIN_ERROR_API_NOT_AUTHENTICATED', 'TAVRIN_ERROR_API_TOKEN_EXPIRED'])
let sessionInvalid = () => {}

export function onSessionInvalid(listener) {
  sessionInvalid = listener
}

function watched(call) {
  return call.then((reply) => {
    if (SESSION_INVALID.has(reply?.errorKey)) sessionInvalid()
    return reply
  })
}

export const accountApi = {
  login: (email, password) => invoke('login', { email, password }),
  loginAndSave: (email, password) => invoke('login_and_save', { email, password }),
  logout: () => invoke('logout', {}),
  createAccount: (username, password, email, language) =>
    invoke('create_account', { username, password, email, language }),
  forgotPassword: (email, language) => invoke('forgot_password', { email, language }),
  verifyResetCode: (email, code, newPassword) => invoke('verify_reset_code', { email, code, newPassword }),
  changePassword: (currentPassword, newPassword) => watched(invoke('change_password', { currentPassword, newPassword })),
  checkAuthStatus: () => invoke('check_auth_status', {}),
  getStoredCredentials: () => invoke('get_stored_credentials', {}),
  getStoredCredentialsWithPassword: () => invoke('get_stored_credentials_with_password', {}),
  autoLogin: () => invoke('auto_login', {}),
  sendSms: (phoneNumber, password, language) => watched(invoke('send_sms', { phoneNumber, password, language })),
  uploadFile: (filePath, recipientEmail, language) => watched(invoke('upload_file', { filePath, recipientEmail, language })),
  getTransferLimits: () => invoke('get_transfer_limits', {}),
  clearStoredCredentials: () => invoke('clear_stored_credentials', {}),
  getTransferHistory: () => watched(invoke('get_transfer_history', {})),
  deleteTransfer: (transferId) => watched(invoke('delete_transfer', { transferId })),
}
