import { onBeforeUnmount, watch } from 'vue'
import { useFocusKeeper, usable } from './useFocusKeeper.js'

// A modal dialog keeps the keyboard while it is open: Tab and Shift+Tab go
// round its own controls, Escape closes it wherever the keyboard is in it,
// and closing gives the keyboard back to the control that had it before
// (when that is gone, the screen's keeper finds the next one). Dialogs stack:
// only the top one takes the keys.
//
// `box` is the ref bound to the dialog's element: the dialog is open while
// that element is on the page. `close` is what Escape does.

const open = []

const TABBABLE = 'button, input, select, textarea, [href], [tabindex]'

function tabbable(box) {
  return [...box.querySelectorAll(TABBABLE)].filter((element) => element.tabIndex >= 0 && usable(element))
}

function onKeydown(event) {
  const top = open.at(-1)
  if (!top || event.isComposing) return
  if (event.key === 'Escape') {
    event.preventDefault()
    event.stopPropagation()
    top.close()
    return
  }
  // Shift+Tab can come with its key unnamed ("Unidentified"); its key code stays 9.
  if (event.key !== 'Tab' && event.keyCode !== 9) return
  const items = tabbable(top.box)
  const current = document.activeElement
  const inside = top.box.contains(current)
  const at = items.indexOf(current)
  let target = null
  if (!items.length) target = top.box
  else if (event.shiftKey && (!inside || at <= 0)) target = items.at(-1)
  else if (!event.shiftKey && (!inside || at === items.length - 1)) target = items[0]
  if (target) {
    event.preventDefault()
    target.focus()
  }
}

// A click or a script that puts the keyboard behind the top dialog sends it back.
function onFocusin(event) {
  const top = open.at(-1)
  if (top && !top.box.contains(event.target)) top.box.focus({ preventScroll: true })
}

function listen(on) {
  const change = on ? document.addEventListener : document.removeEventListener
  change.call(document, 'keydown', onKeydown, true)
  change.call(document, 'focusin', onFocusin, true)
}

export function useDialog(box, close) {
  // While a control of the dialog is disabled, the box itself holds the keyboard.
  useFocusKeeper(() => [], box)
  let entry = null

  function show(element) {
    const opener = document.activeElement
    entry = { box: element, close, opener: element.contains(opener) ? null : opener }
    if (open.push(entry) === 1) listen(true)
    if (!element.contains(document.activeElement)) element.focus({ preventScroll: true })
  }

  function hide() {
    if (!entry) return
    const { opener } = entry
    open.splice(open.indexOf(entry), 1)
    entry = null
    if (open.length === 0) listen(false)
    if (opener !== document.body && usable(opener)) opener.focus()
  }

  watch(
    box,
    (element, before) => {
      if (before) hide()
      if (element) show(element)
    },
    { flush: 'post' },
  )
  onBeforeUnmount(hide)
}
