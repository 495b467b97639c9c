import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick, ref } from 'vue'
import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils'
import { useFocusFirst } from '../src/composables/useFocusFirst.js'

enableAutoUnmount(afterEach)

// A form whose fields are disabled while `busy`, as the sign-in form is while
// a sign-out or a password change is still running.
const busy = ref(false)
const Form = defineComponent({
  setup() {
    const { root } = useFocusFirst()
    return () =>
      h('form', { ref: root }, [
        h('input', { id: 'first', disabled: busy.value }),
        h('input', { id: 'second', disabled: busy.value }),
      ])
  },
})

function mountForm() {
  const outside = document.createElement('button')
  outside.id = 'outside'
  document.body.append(outside)
  const wrapper = mount(Form, { attachTo: document.body })
  return { wrapper, outside, field: () => document.getElementById('first') }
}

afterEach(() => {
  busy.value = false
  document.getElementById('outside')?.remove()
})

describe('useFocusFirst', () => {
  it('focuses the first field at once when it is usable', async () => {
    const { field } = mountForm()
    await flushPromises()
    expect(document.activeElement).toBe(field())
  })

  it('leaves the keyboard on a tab of the tab bar, also once its fields are enabled', async () => {
    const bar = document.createElement('div')
    bar.setAttribute('role', 'tablist')
    bar.innerHTML = '<button role="tab" id="tab">Account</button>'
    document.body.append(bar)
    try {
      document.getElementById('tab').focus()
      busy.value = true
      mountForm()
      await flushPromises()
      busy.value = false
      await flushPromises()
      await new Promise((r) => setTimeout(r, 20))
      expect(document.activeElement).toBe(document.getElementById('tab'))
    } finally {
      bar.remove()
    }
  })

  it('waits for disabled fields and focuses the first once it is enabled', async () => {
    busy.value = true
    const { field } = mountForm()
    await flushPromises()
    expect(document.activeElement).toBe(document.body)
    busy.value = false
    // The DOM delivers mutation records on a later task of its own.
    await vi.waitFor(() => expect(document.activeElement).toBe(field()))
  })

  it('leaves the keyboard where the user put it while the fields were disabled', async () => {
    busy.value = true
    const { outside } = mountForm()
    await flushPromises()
    outside.focus()
    busy.value = false
    await flushPromises()
    expect(document.activeElement).toBe(outside)
  })
})
