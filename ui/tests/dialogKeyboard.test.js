import { afterEach, describe, expect, it } from 'vitest'
import { enableAutoUnmount, flushPromises } from '@vue/test-utils'
import CertificateSelectorModal from '../src/components/CertificateSelectorModal.vue'
import TransferHistory from '../src/components/TransferHistory.vue'
import { certificate } from './certificates.js'
import { fake } from './fakeNative.js'
import { mountPage } from './mountPage.js'
import { PROFILE, resetAccountStore, signInStore, transfer } from './accountFixtures.js'

enableAutoUnmount(afterEach)

const listed = { success: true, certificates: [certificate({ id: 'a', serialNumber: '01' })], errorKey: null }

// A control of the screen behind the dialog: it opens the dialog and is where
// the keyboard goes back to.
let behind = null
afterEach(async () => {
  behind?.remove()
  behind = null
  await resetAccountStore()
})

function opener() {
  behind = document.createElement('button')
  document.body.append(behind)
  behind.focus()
  return behind
}

async function selector(mode) {
  fake.on(mode === 'recipient' ? 'list_certificates' : 'list_identity_certificates', listed)
  const from = opener()
  const wrapper = mountPage(CertificateSelectorModal, { props: { mode }, attachTo: document.body })
  await flushPromises()
  return {
    box: wrapper.find('.modal-content').element,
    from,
    open: () => !wrapper.emitted('close'),
    // The parent removes the dialog on its close event.
    settle: () => wrapper.emitted('close') && wrapper.unmount(),
  }
}

// Each dialog, opened from a control that had the keyboard.
const DIALOGS = [
  ['the identity selector', () => selector(undefined)],
  ['the recipient picker', () => selector('recipient')],
  [
    'the PKCS#12 password box',
    async () => {
      fake.on('list_identity_certificates', listed)
      const wrapper = mountPage(CertificateSelectorModal, { attachTo: document.body })
      await flushPromises()
      fake.on('openDialog', '/home/u/alice.p12')
      const from = wrapper.find('.btn-import').element
      from.focus()
      await wrapper.find('.btn-import').trigger('click')
      await flushPromises()
      await wrapper.find('.p12-password-input').setValue('pw')
      return {
        box: wrapper.find('.p12-dialog').element,
        from,
        open: () => wrapper.find('.p12-dialog').exists(),
        settle: flushPromises,
      }
    },
  ],
  [
    'the delete confirmation',
    async () => {
      await signInStore(PROFILE, [transfer('a'), transfer('b')])
      const wrapper = mountPage(TransferHistory, { attachTo: document.body })
      await flushPromises()
      const from = wrapper.findAll('.delete-button')[1]
      from.element.focus()
      await from.trigger('click')
      return {
        box: wrapper.find('.confirm-dialog').element,
        from: from.element,
        open: () => wrapper.find('.confirm-dialog').exists(),
        settle: flushPromises,
      }
    },
  ],
]

function press(key, shiftKey = false) {
  const target = document.activeElement ?? document.body
  const event = new KeyboardEvent('keydown', { key, shiftKey, bubbles: true, cancelable: true })
  target.dispatchEvent(event)
  return event
}

const tabbable = (box) =>
  [...box.querySelectorAll('button, input, [tabindex]')].filter((e) => e.tabIndex >= 0 && !e.disabled)

describe.each(DIALOGS)('%s', (_, openDialog) => {
  it('sends Tab and Shift+Tab round its own controls, from the box itself too', async () => {
    const { box } = await openDialog()
    const items = tabbable(box)
    expect(items.length).toBeGreaterThan(1)
    for (const [start, shift, end] of [
      [box, true, items.at(-1)],
      [items[0], true, items.at(-1)],
      [items.at(-1), false, items[0]],
    ]) {
      start.focus()
      expect(press('Tab', shift).defaultPrevented).toBe(true)
      expect(document.activeElement).toBe(end)
    }
  })

  it('takes the keyboard back when something behind it gets it', async () => {
    const { box } = await openDialog()
    const stray = document.createElement('input')
    document.body.append(stray)
    stray.focus()
    expect(box.contains(document.activeElement)).toBe(true)
    stray.remove()
  })

  it('closes on Escape with the keyboard on nothing and gives it back to its opener', async () => {
    const { from, open, settle } = await openDialog()
    document.activeElement?.blur()
    press('Escape')
    await flushPromises()
    expect(open()).toBe(false)
    await settle()
    expect(document.activeElement).toBe(from)
  })
})
