import { readonly, shallowRef } from 'vue'
import { pageConfig } from '../native.js'
import { clipboardApi } from '../commands/clipboardApi.js'

// Keeps a copied password from staying on the clipboard: the clearing is due a
// fixed delay after the last successful copy, or at once when the user leaves
// the result it belongs to, and is kept here, for the whole page.
// Copies and clearings run one after another, so a clearing that is due
// cannot overtake a copy that was already reported as done (or the reverse).

export const CLIPBOARD_CLEAR_SECONDS = 120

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
  // When the clearing is due (a Date.now() time), null while none is.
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

  function arm() {
    if (timer !== null) clearTimeout(timer)
    const delay = configuredDelayMs()
    armedDelay.value = delay
    deadline.value = Date.now() + delay
    timer = setTimeout(expire, delay)
  }

  function expire() {
    timer = null
    deadline.value = null
    clear()
  }

  // Takes the copied password back: through the program when the program
  // copied it (it only clears what it put there), else through the web view,
  // which clears only while the clipboard still reads as that text (or cannot
  // be read at all). Nothing is reported to the user; failures are logged.
  function clear() {
    return serialised(async () => {
      const copied = webCopy
      webCopy = null
      if (copied === null) {
        try {
          await clipboardApi.clearClipboard()
        } catch (e) {
          // The web view cannot tell whose text is there: leave it.
          console.error('Failed to clear clipboard:', e)
        }
        return
      }
      try {
        const held = await readWebClipboard()
        if (held === undefined || held === copied) await writeWebClipboard('')
      } catch (e) {
        console.error('Failed to clear clipboard:', e)
      }
    })
  }

  // The user has left what the copy was for: a clearing that is due comes
  // now rather than later. Nothing happens when none is due.
  function clearNow() {
    if (timer === null) return queue
    clearTimeout(timer)
    timer = null
    deadline.value = null
    return clear()
  }

  // Puts `text` on the clipboard through the program, else through the web
  // view, and (re)starts the clearing delay. Rejects with the web view's
  // error when both fail; a clearing already due stays as it was.
  function copy(text) {
    return serialised(async () => {
      try {
        await clipboardApi.copyToClipboard(text)
        webCopy = null
      } catch {
        await writeWebClipboard(text)
        webCopy = text
      }
      arm()
    })
  }

  return { deadline: readonly(deadline), armedDelay: readonly(armedDelay), copy, clear, clearNow }
}

const guard = createClipboardGuard()

export function useClipboardGuard() {
  return guard
}
