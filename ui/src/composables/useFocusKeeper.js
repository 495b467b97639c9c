import { onBeforeUnmount, ref, watch } from 'vue'

// One rule for the whole page: when the control that has the keyboard is
// removed, hidden or disabled, the keyboard goes to the next sensible control
// of the new state instead of falling to the page body.
//
// A keeper watches one region (the element bound to the returned ref).
// `candidates()` lists, best first, the controls (elements or CSS selectors
// inside the region) that may take the keyboard in the region's current
// state. A control that is only disabled for a while (a request under way)
// is waited for: the region itself holds the keyboard meanwhile and gives it
// back when the control is usable again, or to a candidate once it is gone.
// With no candidate usable yet, the region holds the keyboard until one is.
// Regions nest; the innermost region that is still on the page handles a
// loss.

const KEEPER = 'data-focus-keeper'

// The control that last took the keyboard, and the regions around it then
// (innermost first): the control may be gone by the time it is missed.
let lastFocused = null
let lastRegions = []
let tracking = false

function regionsAround(element) {
  const regions = []
  for (let e = element?.closest?.(`[${KEEPER}]`); e; e = e.parentElement?.closest(`[${KEEPER}]`)) regions.push(e)
  return regions
}

function track() {
  if (tracking) return
  tracking = true
  document.addEventListener(
    'focusin',
    (event) => {
      lastFocused = event.target
      lastRegions = regionsAround(event.target)
    },
    true,
  )
}

export function usable(element) {
  return (
    !!element &&
    element.isConnected &&
    !element.disabled &&
    !element.closest('[inert]') &&
    element.getClientRects().length > 0
  )
}

function nowhere(element) {
  return !element || element === document.body || element === document.documentElement || !element.isConnected
}

// `root` may be given: a ref the caller binds to an element that comes and
// goes (a dialog box under v-if).
export function useFocusKeeper(candidates = () => [], root = ref(null)) {
  // From the start: a screen may put the keyboard on its first control before
  // its region is watched.
  track()
  let observer = null
  // The control this region waits for while it holds the keyboard itself.
  let awaited = null

  function pick() {
    const region = root.value
    if (!region) return null
    for (const candidate of candidates()) {
      const element = typeof candidate === 'string' ? region?.querySelector(candidate) : candidate
      if (usable(element) && region.contains(element)) return element
    }
    return null
  }

  function hold(control) {
    awaited = control
    root.value.focus({ preventScroll: true })
  }

  // Gives the keyboard to the best candidate of the current state; true when
  // one took it.
  function focusNext() {
    const element = pick()
    element?.focus()
    return !!element
  }

  function mine() {
    return lastRegions.find((region) => region.isConnected) === root.value
  }

  function check() {
    const region = root.value
    if (!region) return
    const current = document.activeElement
    if (awaited) {
      if (current !== region) {
        awaited = null
        return
      }
      if (usable(awaited)) {
        const back = awaited
        awaited = null
        back.focus()
      } else if ((!awaited.isConnected || !awaited.disabled) && focusNext()) {
        awaited = null
      }
      return
    }
    const lost = lastFocused
    if (!lost || lost === region || usable(lost) || !mine()) return
    // Somewhere else has the keyboard already (a dialog gave it back to its opener).
    if (current !== lost && !nowhere(current)) return
    // Disabled is for a while; removed or hidden is for good.
    if ((lost.isConnected && lost.disabled) || !focusNext()) hold(lost)
  }

  function release() {
    observer?.disconnect()
    observer = null
    awaited = null
  }

  function attach(region) {
    release()
    if (!region) return
    region.setAttribute(KEEPER, '')
    if (!region.hasAttribute('tabindex')) region.tabIndex = -1
    // The screen may have placed the keyboard already, before it was marked.
    if (region.contains(lastFocused)) lastRegions = regionsAround(lastFocused)
    observer = new MutationObserver(check)
    observer.observe(region, {
      subtree: true,
      childList: true,
      attributes: true,
      attributeFilter: ['disabled', 'hidden', 'inert', 'class', 'style'],
    })
  }

  watch(root, attach, { flush: 'post' })
  onBeforeUnmount(release)

  return { root, focusNext }
}
