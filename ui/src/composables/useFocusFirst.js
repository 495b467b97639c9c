import { nextTick, onBeforeUnmount, onMounted, ref } from 'vue'

export const FIELDS = 'input:not([disabled]), select:not([disabled]), textarea:not([disabled])'

// The keyboard is on the tab bar: a screen shown from there leaves it there,
// so that the arrows keep moving between the tabs.
export function onTabBar() {
  return !!document.activeElement?.closest?.('[role=tablist]')
}

// A new screen puts the keyboard on its first field. Bind the returned ref to
// the screen's root; call focus() again when the screen swaps its fields.
// A screen can appear with its fields still disabled (a sign-out or a sign-in
// under way): the first field then takes the keyboard once it is enabled,
// unless the user has put it somewhere else in the meantime. A screen shown
// from the tab bar leaves the keyboard on its tab: the user may be moving
// along the tabs with the arrow keys.
export function useFocusFirst() {
  const root = ref(null)
  let observer = null

  function stopWaiting() {
    observer?.disconnect()
    observer = null
  }

  function focusField() {
    if (onTabBar()) return true
    const field = root.value?.querySelector(FIELDS)
    field?.focus()
    return !!field
  }

  async function focus() {
    stopWaiting()
    await nextTick()
    if (!root.value || focusField()) return
    const holder = document.activeElement
    observer = new MutationObserver(() => {
      const current = document.activeElement
      const untouched = current === holder || !current || current === document.body || !current.isConnected
      if (!untouched) stopWaiting()
      else if (focusField()) stopWaiting()
    })
    observer.observe(root.value, { subtree: true, childList: true, attributes: true, attributeFilter: ['disabled'] })
  }

  onMounted(focus)
  onBeforeUnmount(stopWaiting)
  return { root, focus }
}
