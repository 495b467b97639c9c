import { readonly, shallowRef } from 'vue'
import { pageConfig } from '../native.js'
import { clipboardApi } from '../commands/clipboardApi.js'

// The copied password leaves the clipboard a fixed delay after the last
// successful copy, whatever becomes of the screen it was copied from. The
// program clears what it copied by itself, on its own clock; the page only
// shows when. A copy through the web view (the fallback when the program
// cannot copy) is the page's to clear, and only while it still reads as the
// text copied. Copies and clearings run one after another.

export const CLIPBOARD_CLEAR_SECONDS = 120

// The window tells its delay; the default is the program's.
function configuredDelayMs() {
  const ms = pageConfig().clipboardClearMs
  return Number.isFinite(ms) && ms >= 0 ? ms : CLIPBOARD_CLEAR_SECONDS * 1000
}

async function writeWebClipboard(text) {
  const clipboard = typeof navigator === 'undefined' ? undefined : navigator.clipboard
  if (!clipboard || typeof clipboard.writeText !== 'function') {
    throw new Error('The web clipboard is not available')
  }
  await clipboard.writeText(text)
}

// What the web clipboard holds; `undefined` when it cannot be read (the
// clearing then goes ahead, as the password must not stay).
async function readWebClipboard() {
  const clipboard = typeof navigator === 'undefined' ? undefined : navigator.clipboard
  if (!clipboard || typeof clipboard.readText !== 'function') return undefined
  try {
    return await clipboard.readText()
  } catch {
    return undefined
  }
}

export function createClipboardGuard() {
  // When the copy leaves the clipboard (a Date.now() time), null while none is due.
  const deadline = shallowRef(null)
  // The delay that the current deadline was set with.
  const armedDelay = shallowRef(CLIPBOARD_CLEAR_SECONDS * 1000)
  let timer = null
  let queue = Promise.resolve()
  // The text last copied through the web view, null when the program copied.
  let webCopy = null

  function serialised(work) {
    const run = queue.then(work, work)
    queue = run.catch(() => {})
    return run
  }

  function arm(from) {
    if (timer !== null) clearTimeout(timer)
    const delay = configuredDelayMs()
    armedDelay.value = delay
    deadline.value = from + delay
    timer = setTimeout(expire, Math.max(0, deadline.value - Date.now()))
  }

  function expire() {
    timer = null
    deadline.value = null
    if (webCopy !== null) clearWebCopy()
  }

  // Nothing is reported to the user; a failure is logged.
  function clearWebCopy() {
    return serialised(async () => {
      const copied = webCopy
      webCopy = null
      if (copied === null) return
      try {
        const held = await readWebClipboard()
        if (held === undefined || held === copied) await writeWebClipboard('')
      } catch (e) {
        console.error('Failed to clear clipboard:', e)
      }
    })
  }

  // Puts `text` on the clipboard through the program, else through the web
  // view, and restarts the delay. Rejects with the web view's error when both
  // fail; the deadline then stays as it was.
  function copy(text) {
    return serialised(async () => {
      // The program's deadline counts from when it got the text, never
      // earlier than this: the countdown never shows more time than is left.
      const asked = Date.now()
      try {
        await clipboardApi.copyToClipboard(text)
        webCopy = null
        arm(asked)
      } catch {
        await writeWebClipboard(text)
        webCopy = text
        arm(Date.now())
      }
    })
  }

  return { deadline: readonly(deadline), armedDelay: readonly(armedDelay), copy }
}

const guard = createClipboardGuard()

export function useClipboardGuard() {
  return guard
}
