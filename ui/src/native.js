// Client functions for the program's native side. The window injects a
// transport object; everything the page calls goes through here.

function bridge() {
  const b = window.__CORVALEN__
  if (!b) throw new Error('The native bridge is not available')
  return b
}

// Calls a program command or a framework operation ("plugin:module|op").
export function invoke(name, args = {}) {
  try {
    return bridge().invoke(name, args)
  } catch (e) {
    return Promise.reject(String(e.message ?? e))
  }
}

export const DRAG_ENTER = 'corvalen://drag-enter'
export const DRAG_OVER = 'corvalen://drag-over'
export const DRAG_DROP = 'corvalen://drag-drop'
export const DRAG_LEAVE = 'corvalen://drag-leave'

// Listens to a window event; resolves to a function that stops listening.
export async function listen(event, callback) {
  const handler = bridge().transformCallback(callback)
  const eventId = await invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler })
  return async () => {
    bridge().unregisterCallback(handler)
    await invoke('plugin:event|unlisten', { event, eventId })
  }
}

export const getVersion = () => invoke('plugin:app|version')
export const openDialog = (options = {}) => invoke('plugin:dialog|open', { options: { multiple: false, ...options } })
export const revealItemInDir = (path) => invoke('plugin:opener|reveal_item_in_dir', { paths: [path] })
export const openUrl = (path) => invoke('plugin:shell|open', { path })
