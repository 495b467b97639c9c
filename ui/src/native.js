// The page's one door to the program's native side. The window injects a
// frozen transport object, window.__CORVALEN__, before any page script runs;
// this module is the only reader of it. Every other file imports from here,
// so tests replace this one module (tests/fakeNative.js).
//
// Failures always arrive as rejected promises carrying a text, whether the
// native side refused the call or the transport is missing.

function transport() {
  const t = typeof window === 'undefined' ? undefined : window.__CORVALEN__
  if (!t) throw new Error('The native bridge is not available')
  return t
}

function failureText(e) {
  if (typeof e === 'string') return e
  if (e && typeof e.message === 'string') return e.message
  return String(e)
}

function call(name, args) {
  try {
    return Promise.resolve(transport().invoke(name, args)).catch((e) => Promise.reject(failureText(e)))
  } catch (e) {
    return Promise.reject(failureText(e))
  }
}

// Calls a program command by its snake_case name with one object of camelCase
// arguments; resolves with the command's answer (a reply record, a number, a
// text or null).
export function invoke(command, args = {}) {
  return call(command, args ?? {})
}

// The window's drag-and-drop events. Drop and enter carry
// { paths: [full paths], position: { x, y } }; over carries { position };
// leave carries null.
export const DRAG_ENTER = 'corvalen://drag-enter'
export const DRAG_OVER = 'corvalen://drag-over'
export const DRAG_DROP = 'corvalen://drag-drop'
export const DRAG_LEAVE = 'corvalen://drag-leave'
// The window kept a job's answer while no page could take it; payload null.
export const KEPT_JOBS = 'corvalen://kept-jobs'

// Subscribes to a window event. The handler gets { event, id, payload }.
// Resolves, once the window has registered the subscription, to a release
// function; releasing stops the handler at once and may be called any number
// of times (it resolves when the window has forgotten the subscription).
export async function listen(event, handler) {
  const t = transport()
  let active = true
  const callbackId = t.transformCallback((message) => {
    if (active) handler(message)
  })
  let eventId
  try {
    eventId = await call('plugin:event|listen', { event, target: { kind: 'Any' }, handler: callbackId })
  } catch (e) {
    t.unregisterCallback(callbackId)
    throw e
  }
  let released = null
  return () => {
    if (released) return released
    active = false
    t.unregisterCallback(callbackId)
    released = call('plugin:event|unlisten', { event, eventId })
    return released
  }
}

// The file-open dialog. Options: { multiple, directory, filters: [{ name,
// extensions: ["cry", ...] }], title, defaultPath }. Resolves with the chosen
// path (a list of paths with multiple), or null when the user cancels.
export function openDialog(options = {}) {
  return call('plugin:dialog|open', { options: { multiple: false, ...options } })
}

// Shows a file selected in the system's file manager.
export function revealItemInDir(path) {
  return call('plugin:opener|reveal_item_in_dir', { paths: [path] })
}

// Opens a web address (http, https, mailto or tel) with the system's handler.
export function openUrl(url) {
  return call('plugin:shell|open', { path: url })
}

// The program's version text, such as "4.0.0".
export function getVersion() {
  return call('plugin:app|version', {})
}

// The settings the window hands the page, frozen: the versions document and
// the ciphers the window's OpenSSL runs; test programs built from the same
// sources fill in some keys more.
export function pageConfig() {
  const t = typeof window === 'undefined' ? undefined : window.__CORVALEN__
  const config = t && t.config
  return config && typeof config === 'object' ? config : {}
}
