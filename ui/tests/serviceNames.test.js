import { afterEach, describe, expect, it, vi } from 'vitest'
import { enableAutoUnmount, flushPromises } from '@vue/test-utils'
import App from '../src/App.vue'
import AccountProfile from '../src/components/AccountProfile.vue'
import TransferHistory from '../src/components/TransferHistory.vue'
import { visibleText } from '../src/utils/visibleText.js'
import { fake } from './fakeNative.js'
import { mountPage } from './mountPage.js'
import { PROFILE, answerNoSession, resetAccountStore, signInStore, transfer } from './accountFixtures.js'

afterEach(async () => {
  vi.unstubAllGlobals()
  await resetAccountStore()
})
enableAutoUnmount(afterEach)

// Written as the console tool writes them.
describe('service text as the page draws it', () => {
  it.each([
    ['invoice\u202Efdp.exe', 'invoice\\u{202e}fdp.exe'],
    ['a\u061Cb\u200Ec\u200Fd', 'a\\u{61c}b\\u{200e}c\\u{200f}d'],
    ['\u202A\u202B\u202C\u202D', '\\u{202a}\\u{202b}\\u{202c}\\u{202d}'],
    ['\u2066x\u2067y\u2068z\u2069', '\\u{2066}x\\u{2067}y\\u{2068}z\\u{2069}'],
    ['line\nbreak\ttab\rreturn', 'line\\nbreak\\ttab\\rreturn'],
    ['\u0000\u001b[2J\u007f', '\\x00\\x1b[2J\\x7f'],
    ['next\u0085line\u009b', 'next\\u{85}line\\u{9b}'],
    ['lone \uD800 half', 'lone \\u{d800} half'],
    // What draws as itself stays: other scripts, emoji, joiners, no-break spaces.
    ['Zoë Ünal 🗂️ שלום مرحبا', 'Zoë Ünal 🗂️ שלום مرحبا'],
    ['a\u200Db\u00A0c', 'a\u200Db\u00A0c'],
    ['', ''],
    [null, ''],
    [undefined, ''],
    [42, '42'],
  ])('%j is drawn as %j', (text, shown) => {
    expect(visibleText(text)).toBe(shown)
  })
})

const OVERRIDE = '\u202E'
const ESCAPED = '\\u{202e}'

describe('names from the service on each screen', () => {
  it('the profile greets and lists the user with their controls written out', async () => {
    await signInStore({ ...PROFILE, username: `ann${OVERRIDE}nimda`, email: `ann${OVERRIDE}gro.elpmaxe@x.org` })
    const w = mountPage(AccountProfile)
    expect(w.find('.profile-title').text()).toBe(`Hello, ann${ESCAPED}nimda`)
    const email = w.find('.profile-email')
    expect(email.text()).toBe(`ann${ESCAPED}gro.elpmaxe@x.org`)
    expect(email.attributes('title')).toBe(email.text())
  })

  it('the transfer list draws the name and recipient, their tooltips and the delete button the same way', async () => {
    await signInStore(PROFILE, [
      transfer('t', 'available', { originalFilename: `invoice${OVERRIDE}fdp.exe`, recipientEmail: `bob${OVERRIDE}@x.org` }),
    ])
    const w = mountPage(TransferHistory)
    const name = w.find('.filename')
    const recipient = w.find('.recipient')
    expect(name.text()).toBe(`invoice${ESCAPED}fdp.exe`)
    expect(name.attributes('title')).toBe(name.text())
    expect(recipient.text()).toBe(`bob${ESCAPED}@x.org`)
    expect(recipient.attributes('title')).toBe(recipient.text())
    const label = w.find('.delete-button').attributes('aria-label')
    expect(label).toBe(`Delete invoice${ESCAPED}fdp.exe sent to bob${ESCAPED}@x.org, Waiting for download`)
    expect(w.html()).not.toContain(OVERRIDE)
  })

  it('the frame names the signed-in user, and the update notice its version, the same way', async () => {
    const profile = { ...PROFILE, username: `eve${OVERRIDE}1` }
    answerNoSession()
    await signInStore(profile)
    fake.on('auto_login', { success: true, user: profile, errorKey: null })
    fake.on('getVersion', '4.0.0')
    const versions = { veduz: { version: `4.1.${OVERRIDE}5`, url: 'https://www.corvalen.org/download' } }
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => ({ ok: true, status: 200, json: async () => versions })),
    )
    const w = mountPage(App)
    await flushPromises()
    const user = w.find('.user-name')
    expect(user.text()).toBe(`eve${ESCAPED}1`)
    expect(user.attributes('title')).toBe(user.text())
    expect(w.find('.update-message').text()).toBe(`New version (4.1.${ESCAPED}5) available`)
    expect(w.html()).not.toContain(OVERRIDE)
  })
})
