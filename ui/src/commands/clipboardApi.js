import { invoke } from '../native.js'

// The program's own clipboard commands; a refused call stays a rejection so
// that the caller can fall back to the web view.
export const clipboardApi = {
  copyToClipboard: (text) => invoke('copy_to_clipboard', { text }),
  clearClipboard: () => invoke('clear_clipboard', {}),
}
