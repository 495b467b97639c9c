import { nextTick, onMounted, ref } from 'vue'

// A new screen puts the keyboard on its first field. Bind the returned ref to
// the screen's root; call focus() again when the screen swaps its fields.
export function useFocusFirst() {
  const root = ref(null)
  async function focus() {
    await nextTick()
    root.value?.querySelector('input:not([disabled]), select, textarea')?.focus()
  }
  onMounted(focus)
  return { root, focus }
}
