import { invoke } from '../native.js'

// One thin wrapper per settings command, shaped as the account ones are:
// exactly these keys out, the reply back unchanged.
export const settingsApi = {
  getSettings: () => invoke('get_settings', {}),
  saveSettings: (settings) => invoke('save_settings', { settings }),
  // null forgets the chosen identity.
  saveIdentity: (certificate) => invoke('save_identity', { certificate }),
}
