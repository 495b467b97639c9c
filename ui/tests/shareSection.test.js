import { afterEach, describe, expect, it } from 'vitest'
import { enableAutoUnmount, flushPromises } from '@vue/test-utils'
import ShareSection from '../src/components/ShareSection.vue'
import { fake } from './fakeNative.js'
import { mountPage } from './mountPage.js'
import { resetAccountStore, signInStore } from './accountFixtures.js'

afterEach(resetAccountStore)
enableAutoUnmount(afterEach)

// Each form of a result: what opens it, its field, a value it refuses and
// one it sends, and the command that goes out.
const FORMS = [
  ['SMS', '.sms-option', '.phone-input', '12345', '06 12 34 56 78', 'send_sms'],
  ['transfer', '.transfer-option', '.email-input', 'bob.example.org', 'bob@example.org', 'upload_file'],
]

describe('share forms', () => {
  it.each(FORMS)('Enter in the %s field sends what the button would, and only then', async (...row) => {
    const [, option, field, refused, sent, command] = row
    await signInStore()
    const w = mountPage(ShareSection, {
      attachTo: document.body,
      props: { password: 'Abcdefgh123456', filePath: '/home/u/corvalen_a.cry' },
    })
    await w.find(`${option} .share-button`).trigger('click')
    const form = w.find(`${option} form.share-form`)
    expect(form.find(field).exists()).toBe(true)
    expect(form.find('.send-button').attributes('type')).toBe('submit')
    await w.find(field).setValue(refused)
    await form.trigger('submit')
    expect(fake.calls(command)).toHaveLength(0)
    await w.find(field).setValue(sent)
    await form.trigger('submit')
    expect(fake.calls(command)).toHaveLength(1)
    // A second Enter while it runs sends nothing more.
    await form.trigger('submit')
    expect(fake.calls(command)).toHaveLength(1)
    fake.next(command).resolve({ success: true, errorKey: null })
    await flushPromises()
    expect(w.find(field).exists()).toBe(false)
  })
})
