import { afterEach, describe, expect, it, vi } from 'vitest'
import { enableAutoUnmount, flushPromises } from '@vue/test-utils'
import SettingsView from '../src/components/SettingsView.vue'
import CertificateSelectorModal from '../src/components/CertificateSelectorModal.vue'
import { useReport } from '../src/composables/useReport.js'
import { certificate } from './certificates.js'
import { fake } from './fakeNative.js'
import { mountPage } from './mountPage.js'

enableAutoUnmount(afterEach)
afterEach(() => useReport().reset())

const DEFAULTS = {
  cipherAlgo: 'AES-GCM_AAD_256',
  pbkdfAlgo: 'PBKDF2',
  encryptionMode: 'PASSWORD',
  encryptedFileFormat: 'cry',
  myIdSerialNumber: null,
  myIdCommonName: null,
  myIdIssuerOrganization: null,
  myIdIssuerCountry: null,
  myIdIssuerName: null,
  myIdStorage: { type: 'unknown' },
  allowEncryptionWithoutSenderCert: false,
  myLanguage: 'en',
}
const STORED = {
  ...DEFAULTS,
  cipherAlgo: 'CHACHA20-POLY1305',
  pbkdfAlgo: 'ARGON2id',
  encryptionMode: 'CERTIFICATE',
  encryptedFileFormat: 'zip',
  allowEncryptionWithoutSenderCert: true,
  myLanguage: 'de',
}
const WITH_IDENTITY = {
  ...STORED,
  myIdSerialNumber: '0a1b',
  myIdCommonName: 'Alice Martin',
  myIdIssuerOrganization: 'Corvalen Test',
  myIdIssuerCountry: 'FR',
  myIdIssuerName: 'Test CA',
}
// A fresh copy per answer, as the bridge gives: the screen edits its record.
const ok = (settings) => ({ success: true, settings: structuredClone(settings), errorKey: null })

async function mountLoaded(settings = STORED) {
  fake.on('get_settings', () => ok(settings))
  fake.on('save_settings', (args) => ok(args.settings))
  const wrapper = mountPage(SettingsView, { attachTo: document.body })
  await flushPromises()
  return wrapper
}

const select = (wrapper, key) => wrapper.find(`select[name="${key}"]`)
const saves = () => fake.calls('save_settings').map((c) => c.args.settings)

describe('SettingsView loading', () => {
  it('shows only the loading line until get_settings answers', async () => {
    const wrapper = mountPage(SettingsView)
    expect(wrapper.find('.loading').text()).toBe('Loading...')
    expect(wrapper.find('.settings-section').exists()).toBe(false)
    expect(fake.calls().map((c) => c.name)).toEqual(['get_settings'])
    expect(fake.calls('get_settings')[0].args).toEqual({})
    fake.next('get_settings').resolve(ok(STORED))
    await flushPromises()
    expect(wrapper.find('.loading').exists()).toBe(false)
    expect(wrapper.findAll('.settings-section')).toHaveLength(2)
  })

  it('shows the loaded values in the four drop-downs and the check box, and focuses the first', async () => {
    const wrapper = await mountLoaded()
    expect(wrapper.findAll('.setting-row').map((r) => r.find('label').text())).toEqual([
      'Encryption algorithm',
      'Key derivation',
      'Encryption mode',
      'Output format',
    ])
    expect(['cipherAlgo', 'pbkdfAlgo', 'encryptionMode', 'encryptedFileFormat'].map((k) => select(wrapper, k).element.value)).toEqual([
      'CHACHA20-POLY1305',
      'ARGON2id',
      'CERTIFICATE',
      'zip',
    ])
    expect(wrapper.find('input[type="checkbox"]').element.checked).toBe(true)
    expect(document.activeElement).toBe(select(wrapper, 'cipherAlgo').element)
    const label = wrapper.find('.setting-row label')
    expect(label.attributes('for')).toBe(select(wrapper, 'cipherAlgo').attributes('id'))
  })

  it('offers each drop-down its two options in order', async () => {
    const wrapper = await mountLoaded()
    const options = (key) => select(wrapper, key).findAll('option').map((o) => [o.element.value, o.text()])
    expect(options('cipherAlgo')).toEqual([
      ['AES-GCM_AAD_256', 'AES-GCM 256-bit'],
      ['CHACHA20-POLY1305', 'ChaCha20-Poly1305'],
    ])
    expect(options('pbkdfAlgo')).toEqual([
      ['PBKDF2', 'PBKDF2'],
      ['ARGON2id', 'Argon2id'],
    ])
    expect(options('encryptionMode')).toEqual([
      ['PASSWORD', 'Password'],
      ['CERTIFICATE', 'Certificate'],
    ])
    expect(options('encryptedFileFormat')).toEqual([
      ['cry', '.cry (JSON)'],
      ['zip', '.zip (compressed)'],
    ])
  })

  it('offers only the ciphers the window names as available', async () => {
    fake.config = { ciphers: ['CHACHA20-POLY1305'] }
    const wrapper = await mountLoaded()
    expect(select(wrapper, 'cipherAlgo').findAll('option').map((o) => o.element.value)).toEqual(['CHACHA20-POLY1305'])
  })

  it('saves the loaded record once at once, after clearing the message line', async () => {
    useReport().setError('generic')
    await mountLoaded()
    expect(saves()).toEqual([STORED])
    expect(useReport().hasMessage.value).toBe(false)
  })

  it.each([
    ['a failed answer', () => fake.on('get_settings', { success: false, settings: null, errorKey: 'x' }), false],
    ['an answer without settings', () => fake.on('get_settings', { success: true, settings: null, errorKey: null }), false],
    ['a rejected call', () => fake.onReject('get_settings', 'no bridge'), true],
  ])('keeps the defaults quietly after %s, and saves them on the first change', async (_, answer, logged) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    answer()
    fake.on('save_settings', (args) => ok(args.settings))
    useReport().setInfo('x')
    const wrapper = mountPage(SettingsView)
    await flushPromises()
    expect(wrapper.find('.settings-section').exists()).toBe(true)
    expect(select(wrapper, 'cipherAlgo').element.value).toBe('AES-GCM_AAD_256')
    expect(useReport().messageKey.value).toBe('x')
    expect(saves()).toEqual([])
    await select(wrapper, 'pbkdfAlgo').setValue('ARGON2id')
    await flushPromises()
    expect(saves()).toEqual([{ ...DEFAULTS, pbkdfAlgo: 'ARGON2id' }])
    expect(log.mock.calls).toEqual(logged ? [['Failed to load settings:', 'no bridge']] : [])
  })

  it('passes a stored value no option has back unchanged, with no option chosen', async () => {
    const wrapper = await mountLoaded({ ...STORED, cipherAlgo: 'ROT13' })
    expect(select(wrapper, 'cipherAlgo').element.selectedIndex).toBe(-1)
    await wrapper.find('input[type="checkbox"]').setValue(false)
    await flushPromises()
    expect(saves().map((s) => s.cipherAlgo)).toEqual(['ROT13', 'ROT13'])
  })
})

describe('SettingsView saving', () => {
  it.each([
    ['cipherAlgo', (w) => select(w, 'cipherAlgo').setValue('AES-GCM_AAD_256'), { cipherAlgo: 'AES-GCM_AAD_256' }],
    ['pbkdfAlgo', (w) => select(w, 'pbkdfAlgo').setValue('PBKDF2'), { pbkdfAlgo: 'PBKDF2' }],
    ['encryptionMode', (w) => select(w, 'encryptionMode').setValue('PASSWORD'), { encryptionMode: 'PASSWORD' }],
    ['encryptedFileFormat', (w) => select(w, 'encryptedFileFormat').setValue('cry'), { encryptedFileFormat: 'cry' }],
    [
      'allowEncryptionWithoutSenderCert',
      (w) => w.find('input[type="checkbox"]').setValue(false),
      { allowEncryptionWithoutSenderCert: false },
    ],
  ])('a change of %s saves the whole record, language included', async (_, change, changed) => {
    const wrapper = await mountLoaded(WITH_IDENTITY)
    await change(wrapper)
    await flushPromises()
    expect(saves()).toEqual([WITH_IDENTITY, { ...WITH_IDENTITY, ...changed }])
  })

  it('gives one save for changes within one turn, each carrying the record as it was', async () => {
    const wrapper = await mountLoaded()
    const cipher = select(wrapper, 'cipherAlgo').element
    const format = select(wrapper, 'encryptedFileFormat').element
    cipher.value = 'AES-GCM_AAD_256'
    cipher.dispatchEvent(new Event('change'))
    format.value = 'cry'
    format.dispatchEvent(new Event('change'))
    await flushPromises()
    expect(saves()).toHaveLength(2)
    const sent = saves()[1]
    expect(sent).toMatchObject({ cipherAlgo: 'AES-GCM_AAD_256', encryptedFileFormat: 'cry' })
    await select(wrapper, 'pbkdfAlgo').setValue('PBKDF2')
    await flushPromises()
    expect(sent.pbkdfAlgo).toBe('ARGON2id')
  })

  it.each([
    ['its key', () => fake.on('save_settings', { success: false, settings: null, errorKey: 'writeFailed' }), 'writeFailed'],
    ['no key', () => fake.on('save_settings', { success: false, settings: null, errorKey: null }), 'settingsSave'],
    ['a rejected call', () => fake.onReject('save_settings', 'gone'), 'settingsSave'],
  ])('reports a failed save with %s and keeps the choice', async (_, answer, key) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    const wrapper = await mountLoaded()
    answer()
    await select(wrapper, 'cipherAlgo').setValue('AES-GCM_AAD_256')
    await flushPromises()
    expect(useReport().type.value).toBe('error')
    expect(useReport().messageKey.value).toBe(key)
    expect(select(wrapper, 'cipherAlgo').element.value).toBe('AES-GCM_AAD_256')
    expect(fake.calls('save_settings')).toHaveLength(2)
    expect(log.mock.calls).toEqual(_ === 'a rejected call' ? [['Failed to save settings:', 'gone']] : [])
  })
})

describe('SettingsView identity', () => {
  it('shows the identity card from the record, or the empty box', async () => {
    const wrapper = await mountLoaded(WITH_IDENTITY)
    const card = wrapper.find('.identity-container .certificate-card')
    expect(card.classes()).toEqual(expect.arrayContaining(['certificate-card', 'highlighted']))
    expect(card.classes()).not.toContain('selectable')
    expect(card.find('.cert-name').text()).toBe('Alice Martin')
    expect(card.find('.cert-value').text()).toBe('Test CA, Corvalen Test, (FR)')
    expect(card.find('.cert-serial').text()).toBe('0a1b')
    expect(wrapper.find('.no-identity').exists()).toBe(false)

    const empty = await mountLoaded({ ...STORED, myIdSerialNumber: '0a1b', myIdCommonName: '' })
    expect(empty.find('.identity-container').exists()).toBe(false)
    expect(empty.find('.no-identity').text()).toBe('No certificate selected')
  })

  it('opens the dialog in identity mode from the card, with the identity record as selection', async () => {
    const wrapper = await mountLoaded({ ...WITH_IDENTITY, myIdSerialNumber: null, myIdIssuerCountry: null })
    expect(wrapper.findComponent(CertificateSelectorModal).exists()).toBe(false)
    await wrapper.find('.identity-container').trigger('click')
    const modal = wrapper.findComponent(CertificateSelectorModal)
    expect(modal.props('mode')).toBeUndefined()
    expect(modal.props('currentCertificate')).toEqual({
      firstName: '',
      lastName: '',
      serialNumber: '',
      commonName: 'Alice Martin',
      emailAddress: null,
      issuerOrganization: 'Corvalen Test',
      issuerCountry: '',
      issuerName: 'Test CA',
      storage: { type: 'unknown' },
      id: 'current',
    })
    expect(fake.calls('list_identity_certificates')).toHaveLength(1)
    modal.vm.$emit('close')
    await flushPromises()
    expect(wrapper.findComponent(CertificateSelectorModal).exists()).toBe(false)
  })

  it.each([
    ['a click', (el) => el.trigger('click')],
    ['Enter', (el) => el.trigger('keydown', { key: 'Enter' })],
    ['Space', (el) => el.trigger('keydown', { key: ' ' })],
  ])('opens the dialog from the empty box with %s', async (_, act) => {
    const wrapper = await mountLoaded()
    await act(wrapper.find('.no-identity'))
    expect(wrapper.findComponent(CertificateSelectorModal).props('currentCertificate')).toBeNull()
  })

  it('saves a chosen identity, shows what the native side kept and saves that record once', async () => {
    const wrapper = await mountLoaded()
    await wrapper.find('.no-identity').trigger('click')
    const chosen = certificate({ serialNumber: '0a1b', commonName: 'Alice Martin' })
    useReport().setError('generic')
    const modal = wrapper.findComponent(CertificateSelectorModal)
    modal.vm.$emit('select', chosen)
    modal.vm.$emit('close')
    await flushPromises()
    expect(wrapper.findComponent(CertificateSelectorModal).exists()).toBe(false)
    expect(useReport().hasMessage.value).toBe(false)
    const call = fake.next('save_identity')
    expect(call.args).toEqual({ certificate: chosen })
    call.resolve(ok(WITH_IDENTITY))
    await flushPromises()
    expect(wrapper.find('.identity-container .cert-name').text()).toBe('Alice Martin')
    expect(saves()).toEqual([STORED, WITH_IDENTITY])
  })

  it('sends null for a deselected identity and shows the empty box', async () => {
    const wrapper = await mountLoaded(WITH_IDENTITY)
    fake.on('save_identity', () => ok(STORED))
    await wrapper.find('.identity-container').trigger('click')
    wrapper.findComponent(CertificateSelectorModal).vm.$emit('select', null)
    await flushPromises()
    expect(fake.calls('save_identity')[0].args).toEqual({ certificate: null })
    expect(wrapper.find('.no-identity').exists()).toBe(true)
  })

  it('shows the empty box without error when the native side clears an unknown identity', async () => {
    const wrapper = await mountLoaded()
    fake.on('save_identity', () => ok(STORED))
    await wrapper.find('.no-identity').trigger('click')
    wrapper.findComponent(CertificateSelectorModal).vm.$emit('select', certificate())
    await flushPromises()
    expect(wrapper.find('.no-identity').exists()).toBe(true)
    expect(useReport().hasMessage.value).toBe(false)
  })

  it.each([
    ['its key', () => fake.on('save_identity', { success: false, settings: null, errorKey: 'writeFailed' }), 'writeFailed'],
    ['no key', () => fake.on('save_identity', { success: false, settings: null, errorKey: '' }), 'settingsSave'],
    ['no settings', () => fake.on('save_identity', { success: true, settings: null, errorKey: null }), 'settingsSave'],
    ['a rejected call', () => fake.onReject('save_identity', 'gone'), 'settingsSave'],
  ])('reports a failed identity save with %s and keeps the shown identity', async (_, answer, key) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    const wrapper = await mountLoaded(WITH_IDENTITY)
    answer()
    await wrapper.find('.identity-container').trigger('click')
    wrapper.findComponent(CertificateSelectorModal).vm.$emit('select', null)
    await flushPromises()
    expect(useReport().type.value).toBe('error')
    expect(useReport().messageKey.value).toBe(key)
    expect(wrapper.find('.identity-container .cert-name').text()).toBe('Alice Martin')
    expect(saves()).toHaveLength(1)
    expect(log.mock.calls).toEqual(_ === 'a rejected call' ? [['Failed to save identity:', 'gone']] : [])
  })

  it('walks through the real dialog: pick a listed certificate and save it', async () => {
    const bob = certificate({ id: 'b', serialNumber: '02', commonName: 'Bob' })
    fake.on('list_identity_certificates', { success: true, certificates: [bob], errorKey: null })
    fake.on('save_identity', ok({ ...STORED, myIdSerialNumber: '02', myIdCommonName: 'Bob' }))
    const wrapper = await mountLoaded()
    wrapper.find('.no-identity').element.focus()
    await wrapper.find('.no-identity').trigger('click')
    await flushPromises()
    await wrapper.find('.certificate-list .certificate-card').trigger('click')
    await wrapper.findAll('.modal-actions button').at(-1).trigger('click')
    await flushPromises()
    expect(fake.calls('save_identity')[0].args).toEqual({ certificate: bob })
    expect(wrapper.find('.modal-overlay').exists()).toBe(false)
    expect(wrapper.find('.identity-container .cert-name').text()).toBe('Bob')
    // The empty box that opened the dialog is gone; its successor has the focus.
    expect(document.activeElement).toBe(wrapper.find('.identity-container').element)
  })
})
