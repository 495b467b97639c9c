import { invoke } from '../native.js'

// One thin wrapper per account, sharing or transfer command: the arguments go out
// under exactly these keys, the reply comes back unchanged, and a refused call
// stays a rejection for the caller to count.
export const accountApi = {
  login: (email, password) => invoke('login', { email, password }),
  loginAndSave: (email, password) => invoke('login_and_save', { email, password }),
  logout: () => invoke('logout', {}),
  createAccount: (username, password, email, language) =>
    invoke('create_account', { username, password, email, language }),
  forgotPassword: (email, language) => invoke('forgot_password', { email, language }),
  verifyResetCode: (email, code, newPassword) => invoke('verify_reset_code', { email, code, newPassword }),
  changePassword: (currentPassword, newPassword) => invoke('change_password', { currentPassword, newPassword }),
  checkAuthStatus: () => invoke('check_auth_status', {}),
  getStoredCredentials: () => invoke('get_stored_credentials', {}),
  getStoredCredentialsWithPassword: () => invoke('get_stored_credentials_with_password', {}),
  autoLogin: () => invoke('auto_login', {}),
  sendSms: (phoneNumber, password, language) => invoke('send_sms', { phoneNumber, password, language }),
  uploadFile: (filePath, recipientEmail, language) => invoke('upload_file', { filePath, recipientEmail, language }),
  getTransferLimits: () => invoke('get_transfer_limits', {}),
  clearStoredCredentials: () => invoke('clear_stored_credentials', {}),
  getTransferHistory: () => invoke('get_transfer_history', {}),
  deleteTransfer: (transferId) => invoke('delete_transfer', { transferId }),
}
