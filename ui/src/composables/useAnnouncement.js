import { usable } from './useFocusKeeper.js'

// Outcomes reach a screen reader on this engine only as a newly inserted
// alert that takes the keyboard: a live region's change raises no event, and
// a label changed on the focused control is read with its old text. So an
// announcement is focused a moment after it appears (sooner, and the screen
// reader is still busy with the control that had the keyboard), and it hands
// the keyboard back: Tab goes to the control that had it, Shift+Tab to the
// one before, a typed character lands in the field that had it.

export const SPEAK_DELAY_MS = 300

// Per announcement, the control that had the keyboard when it took it.
const returns = new WeakMap()
let listening = false

function isField(element) {
  return element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement
}

function fallback() {
  return document.querySelector('[role="tab"][aria-selected="true"]')
}

function returnOf(element) {
  const back = returns.get(element)
  if (usable(back)) return back
  const other = fallback()
  return usable(other) ? other : null
}

function onKeydown(event) {
  const element = event.target
  if (!(element instanceof HTMLElement) || !returns.has(element) || event.isComposing) return
  const back = returnOf(element)
  if (!back) return
  // Shift+Tab can come with its key unnamed; its key code stays 9.
  if (event.key === 'Tab' || event.keyCode === 9) {
    back.focus()
    // A region that held the keyboard hands it on to its first control.
    if (event.shiftKey || back.hasAttribute('data-focus-keeper')) return
    event.preventDefault()
    event.stopPropagation()
    return
  }
  const typing = event.key.length === 1 || event.key === 'Backspace' || event.key === 'Delete'
  if (typing && !event.ctrlKey && !event.metaKey && !event.altKey && isField(back)) back.focus()
}

function listen() {
  if (listening) return
  listening = true
  // Before the dialogs' own handlers, which listen on the document.
  window.addEventListener('keydown', onKeydown, true)
}

// The top open dialog, if any: an announcement outside it cannot take the keyboard.
function blockedByDialog(element) {
  const dialogs = [...document.querySelectorAll('[aria-modal="true"]')]
  return dialogs.length > 0 && !dialogs.at(-1).contains(element)
}

// Makes `element` (an alert with tabindex -1, named by its own text) take the
// keyboard once the delay has passed; the returned function cancels that.
// With `from`, only while that control still has the keyboard: the answer to
// a press the user has already moved on from is not worth taking it back.
export function announce(element, from = null) {
  listen()
  const timer = setTimeout(() => {
    if (!element.isConnected || blockedByDialog(element)) return
    if (from && document.activeElement !== from) return
    const current = document.activeElement
    const had = current && current !== document.body && !element.contains(current) ? current : null
    returns.set(element, had)
    element.focus({ preventScroll: true })
  }, SPEAK_DELAY_MS)
  return () => clearTimeout(timer)
}

// An announcement about to leave the page gives the keyboard back first. When
// what had it is gone too (a sign-out), a region that keeps the keyboard
// hands it on in its new state.
export function release(element) {
  if (!element) return
  if (document.activeElement === element || element.contains(document.activeElement)) {
    const back = returns.get(element)
    if (usable(back)) back.focus()
    else if (!element.closest('[data-focus-keeper]')) returnOf(element)?.focus()
  }
  returns.delete(element)
}
