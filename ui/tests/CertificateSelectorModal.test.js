import { afterEach, describe, expect, it, vi } from 'vitest'
import { enableAutoUnmount, flushPromises } from '@vue/test-utils'
import CertificateSelectorModal from '../src/components/CertificateSelectorModal.vue'
import { certificate } from './certificates.js'
import { fake } from './fakeNative.js'
import { mountPage } from './mountPage.js'

enableAutoUnmount(afterEach)

const alice = certificate({ id: 'a', serialNumber: '01', commonName: 'Alice' })
const bob = certificate({ id: 'b', serialNumber: '02', commonName: 'Bob' })
const listed = (certificates) => ({ success: true, certificates, errorKey: null })
const imported = (cert) => ({ success: true, certificate: cert, errorKey: null })
const failed = (errorKey) => ({ success: false, certificate: null, errorKey })

async function open({ mode, currentCertificate, list = [alice, bob], locale } = {}) {
  const props = {}
  if (mode !== undefined) props.mode = mode
  if (currentCertificate !== undefined) props.currentCertificate = currentCertificate
  if (list !== null) {
    fake.on('list_identity_certificates', listed(list))
    fake.on('list_certificates', listed(list))
  }
  const wrapper = mountPage(CertificateSelectorModal, { props, locale, attachTo: document.body })
  await flushPromises()
  return wrapper
}

const cards = (wrapper) => wrapper.findAll('.certificate-list .certificate-card')
const names = (wrapper) => cards(wrapper).map((c) => c.find('.cert-name').text())
const selectedNames = (wrapper) =>
  cards(wrapper)
    .filter((c) => c.classes('selected'))
    .map((c) => c.find('.cert-name').text())
const button = (wrapper, text) => wrapper.findAll('button').find((b) => b.text() === text)

async function pressSave(wrapper) {
  await button(wrapper, 'Save').trigger('click')
  return wrapper.emitted()
}

describe('CertificateSelectorModal modes', () => {
  it.each([
    [
      'identity (no mode)',
      undefined,
      'Select certificate',
      'list_identity_certificates',
      'Import P12',
      ['p12', 'pfx'],
      'No certificates found',
    ],
    ['identity (other mode)', 'sender', 'Select certificate', 'list_identity_certificates', 'Import P12', ['p12', 'pfx']],
    [
      'recipient',
      'recipient',
      'Select recipient',
      'list_certificates',
      'Import Certificate',
      ['cer', 'crt', 'der', 'pem'],
    ],
  ])('%s: title, list command, import label and file filter', async (_, mode, title, command, label, extensions) => {
    const wrapper = await open({ mode })
    expect(wrapper.find('.modal-title').text()).toBe(title)
    expect(fake.calls().map((c) => c.name)).toEqual([command])
    expect(fake.calls(command)[0].args).toEqual({})
    expect(wrapper.find('.btn-import').text()).toBe(label)
    fake.on('openDialog', null)
    await wrapper.find('.btn-import').trigger('click')
    await flushPromises()
    expect(fake.calls('openDialog')[0].args).toEqual({
      multiple: false,
      filters: [{ name: 'Certificate', extensions }],
    })
    // A cancelled file dialog changes nothing.
    expect(fake.calls().map((c) => c.name)).toEqual([command, 'openDialog'])
    expect(wrapper.find('.p12-overlay').exists()).toBe(false)
    expect(names(wrapper)).toEqual(['Alice', 'Bob'])
  })

  it.each([
    [undefined, 'No certificates found'],
    ['recipient', 'No certificates found'],
  ])('mode %s shows its empty-list text', async (mode, text) => {
    const wrapper = await open({ mode, list: [] })
    expect(wrapper.find('.modal-empty').text()).toBe(text)
    expect(wrapper.find('.certificate-list').exists()).toBe(false)
  })
})

describe('CertificateSelectorModal loading', () => {
  it('shows the loading text until the list answers, then the cards', async () => {
    const wrapper = await open({ list: null })
    expect(wrapper.find('.modal-loading').text()).toBe('Loading...')
    fake.next('list_identity_certificates').resolve(listed([alice, bob]))
    await flushPromises()
    expect(wrapper.find('.modal-loading').exists()).toBe(false)
    expect(names(wrapper)).toEqual(['Alice', 'Bob'])
    expect(cards(wrapper).every((c) => c.classes('selectable'))).toBe(true)
  })

  it.each([
    ['a failure with its key', { success: false, certificates: [], errorKey: 'TAVRIN_ERROR_CERTIFICATE_IMPORT' }, 'Certificate import failed'],
    ['a failure without a key', { success: false, certificates: [], errorKey: null }, 'An error occurred'],
    ['a key no table has', { success: false, certificates: [], errorKey: 'NOT_A_KEY' }, 'errors.NOT_A_KEY'],
  ])('shows %s as the load error', async (_, answer, text) => {
    const wrapper = await open({ list: null })
    fake.next('list_identity_certificates').resolve(answer)
    await flushPromises()
    expect(wrapper.find('.modal-error').text()).toBe(text)
    expect(wrapper.find('.modal-error').attributes('role')).toBe('alert')
  })

  it('shows the identities a failed answer still holds under its reason, and their locked keys in words', async () => {
    const wrapper = await open({ list: null })
    fake.next('list_identity_certificates').resolve({
      success: false,
      certificates: [{ ...alice, keyLocked: true }],
      errorKey: 'TAVRIN_ERROR_KEYRING_UNAVAILABLE',
    })
    await flushPromises()
    expect(wrapper.find('.modal-error').text()).toContain('No keychain service is available')
    expect(names(wrapper)).toEqual(['Alice'])
    expect(cards(wrapper)[0].find('.cert-locked').text()).toContain('Locked in the keychain')
    expect(wrapper.find('.modal-empty').exists()).toBe(false)
  })

  it('shows a rejected list call as the generic error and logs it', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    fake.onReject('list_certificates', 'bridge gone')
    const wrapper = await open({ mode: 'recipient', list: null })
    expect(wrapper.find('.modal-error').text()).toBe('An error occurred')
    expect(log).toHaveBeenCalledWith('Failed to load certificates:', 'bridge gone')
  })

  it('translates the load error in the current language', async () => {
    fake.on('list_identity_certificates', { success: false, certificates: [], errorKey: 'TAVRIN_ERROR_CERTIFICATE_IMPORT' })
    const wrapper = await open({ list: null, locale: 'de' })
    const text = wrapper.find('.modal-error').text()
    expect(text).not.toBe('Certificate import failed')
    expect(text).not.toContain('errors.')
  })
})

describe('CertificateSelectorModal choosing', () => {
  it('starts with the current certificate selected and toggles on card clicks', async () => {
    const wrapper = await open({ currentCertificate: { ...alice, id: 'other-id' } })
    expect(selectedNames(wrapper)).toEqual(['Alice'])
    expect(cards(wrapper)[0].find('.cert-checkmark').exists()).toBe(true)
    await cards(wrapper)[1].trigger('click')
    expect(selectedNames(wrapper)).toEqual(['Bob'])
    await cards(wrapper)[1].trigger('click')
    expect(selectedNames(wrapper)).toEqual([])
    expect(await pressSave(wrapper)).toMatchObject({ select: [[null]], close: [[]] })
  })

  it('Save emits the selection and then close', async () => {
    const wrapper = await open()
    await cards(wrapper)[1].trigger('click')
    await button(wrapper, 'Save').trigger('click')
    expect(wrapper.emitted('select')).toEqual([[bob]])
    expect(wrapper.emitted('close')).toEqual([[]])
    const order = Object.keys(wrapper.emitted()).filter((e) => e === 'select' || e === 'close')
    expect(order).toEqual(['select', 'close'])
  })

  it.each([
    ['while loading', null, alice],
    ['on an empty list', [], alice],
    ['with nothing given', [alice], undefined],
  ])('Save hands back the current certificate unchanged %s', async (_, list, current) => {
    if (list !== null) {
      fake.on('list_identity_certificates', listed(list))
    }
    const props = current === undefined ? {} : { currentCertificate: current }
    const wrapper = mountPage(CertificateSelectorModal, { props })
    await flushPromises()
    await button(wrapper, 'Save').trigger('click')
    expect(wrapper.emitted('select')).toEqual([[current ?? null]])
  })

  it('keeps a current certificate the list lacks, with no card checked', async () => {
    const carol = certificate({ id: 'c', serialNumber: '03', commonName: 'Carol' })
    const wrapper = await open({ currentCertificate: carol })
    expect(selectedNames(wrapper)).toEqual([])
    await pressSave(wrapper)
    expect(wrapper.emitted('select')).toEqual([[carol]])
  })

  it('counts certificates as the same by serial number and common name', async () => {
    const twin = { ...alice, id: 'a2', issuerName: 'Other CA' }
    const namesake = { ...alice, id: 'a3', serialNumber: '99' }
    const wrapper = await open({ list: [alice, twin, namesake], currentCertificate: alice })
    expect(cards(wrapper).map((c) => c.classes('selected'))).toEqual([true, true, false])
  })

  it('Cancel, Escape and a click on the backdrop close without a selection', async () => {
    for (const act of [
      (w) => button(w, 'Cancel').trigger('click'),
      (w) => w.find('.modal-content').trigger('keydown', { key: 'Escape' }),
      (w) => w.find('.modal-overlay').trigger('click'),
    ]) {
      const wrapper = await open()
      await act(wrapper)
      expect(wrapper.emitted('close')).toEqual([[]])
      expect(wrapper.emitted('select')).toBeUndefined()
      wrapper.unmount()
      fake.reset()
    }
  })

  it('stays open on clicks inside the box and on a drag that ends on the backdrop', async () => {
    const wrapper = await open()
    await wrapper.find('.modal-title').trigger('click')
    await wrapper.find('.modal-content').trigger('click')
    await wrapper.find('.modal-title').trigger('mousedown')
    await wrapper.find('.modal-overlay').trigger('click')
    expect(wrapper.emitted('close')).toBeUndefined()
  })

  it('never disables a button of the action row', async () => {
    const wrapper = await open({ list: null })
    expect(wrapper.findAll('.modal-actions button').map((b) => b.attributes('disabled'))).toEqual([
      undefined,
      undefined,
      undefined,
    ])
  })
})

describe('CertificateSelectorModal keyboard', () => {
  it('is a labelled modal dialog that takes focus, gives it to the chosen card and keeps Tab inside', async () => {
    const opener = document.createElement('button')
    document.body.appendChild(opener)
    opener.focus()
    const wrapper = await open({ currentCertificate: bob })
    const box = wrapper.find('.modal-content')
    expect(box.attributes('role')).toBe('dialog')
    expect(box.attributes('aria-modal')).toBe('true')
    expect(document.getElementById(box.attributes('aria-labelledby')).textContent).toBe('Select certificate')
    expect(document.activeElement).toBe(cards(wrapper)[1].element)

    const last = button(wrapper, 'Save').element
    last.focus()
    await wrapper.find('.modal-overlay').trigger('keydown', { key: 'Tab' })
    expect(document.activeElement).toBe(cards(wrapper)[0].element)
    await wrapper.find('.modal-overlay').trigger('keydown', { key: 'Tab', shiftKey: true })
    expect(document.activeElement).toBe(last)

    wrapper.unmount()
    expect(document.activeElement).toBe(opener)
    opener.remove()
  })
})

describe('CertificateSelectorModal recipient import', () => {
  it('imports the chosen file, shows the store\'s list again and selects the import', async () => {
    const wrapper = await open({ mode: 'recipient', currentCertificate: alice })
    fake.on('openDialog', '/home/u/certs/carol.pem')
    const carol = certificate({ id: 'c', serialNumber: '03', commonName: 'Carol' })
    await wrapper.find('.btn-import').trigger('click')
    const call = await fake.nextCall('import_certificate')
    expect(call.args).toEqual({ filePath: '/home/u/certs/carol.pem' })
    fake.on('list_certificates', listed([alice, carol, bob]))
    call.resolve(imported(carol))
    await flushPromises()
    expect(fake.calls('list_certificates')).toHaveLength(2)
    expect(names(wrapper)).toEqual(['Alice', 'Carol', 'Bob'])
    expect(selectedNames(wrapper)).toEqual(['Carol'])
    // Only selected: the owner hears of it on Save.
    expect(wrapper.emitted('select')).toBeUndefined()
    await pressSave(wrapper)
    expect(wrapper.emitted('select')).toEqual([[carol]])
  })

  it.each([
    ['its key', failed('TAVRIN_ERROR_CERTIFICATE_FORMAT'), 'Invalid certificate format'],
    ['an expired certificate (not added)', failed('TAVRIN_ERROR_CERTIFICATE_EXPIRED'), 'The certificate has expired and cannot be imported'],
    ['no key', failed(null), 'Certificate import failed'],
    ['success without a certificate', { success: true, certificate: null, errorKey: null }, 'Certificate import failed'],
  ])('shows a failed import with %s and keeps list and selection', async (_, answer, text) => {
    const wrapper = await open({ mode: 'recipient', currentCertificate: alice })
    fake.on('openDialog', '/tmp/x.pem')
    fake.on('import_certificate', answer)
    await wrapper.find('.btn-import').trigger('click')
    await flushPromises()
    expect(wrapper.find('.import-error').text()).toBe(text)
    expect(names(wrapper)).toEqual(['Alice', 'Bob'])
    expect(selectedNames(wrapper)).toEqual(['Alice'])
  })

  it('logs a rejected import, shows the import error, and clears it at the next import', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    const wrapper = await open({ mode: 'recipient' })
    fake.on('openDialog', '/tmp/x.pem')
    fake.onReject('import_certificate', 'no bridge')
    await wrapper.find('.btn-import').trigger('click')
    await flushPromises()
    expect(log).toHaveBeenCalledWith('Failed to import certificate:', 'no bridge')
    expect(wrapper.find('.import-error').text()).toBe('Certificate import failed')
    fake.off('import_certificate')
    await wrapper.find('.btn-import').trigger('click')
    await flushPromises()
    expect(wrapper.find('.import-error').exists()).toBe(false)
  })

  it('selects the import that answers last among overlapping ones', async () => {
    const wrapper = await open({ mode: 'recipient', list: [] })
    fake.on('openDialog', '/tmp/a.pem')
    await wrapper.find('.btn-import').trigger('click')
    await wrapper.find('.btn-import').trigger('click')
    await flushPromises()
    const [first, second] = fake.pending('import_certificate')
    fake.on('list_certificates', listed([alice, bob]))
    second.resolve(imported(bob))
    await flushPromises()
    first.resolve(imported(alice))
    await flushPromises()
    expect(names(wrapper)).toEqual(['Alice', 'Bob'])
    expect(selectedNames(wrapper)).toEqual(['Alice'])
  })

  // The same certificate imported again (another export of one key) replaces
  // the store's entry: one card, ticked, whether or not the list can be read.
  it.each([
    ['the store\'s list', () => fake.on('list_certificates', listed([certificate({ ...alice, id: 'a2' }), bob]))],
    ['no list', () => fake.on('list_certificates', { success: false, certificates: [], errorKey: null })],
    ['a rejected list', () => fake.onReject('list_certificates', 'bridge gone')],
  ])('shows a re-imported certificate once, with %s', async (_, answerList) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const wrapper = await open({ mode: 'recipient', currentCertificate: bob })
    fake.on('openDialog', '/tmp/alice-again.pem')
    answerList()
    fake.on('import_certificate', imported(certificate({ ...alice, id: 'a2' })))
    await wrapper.find('.btn-import').trigger('click')
    await flushPromises()
    expect(names(wrapper)).toEqual(['Alice', 'Bob'])
    expect(selectedNames(wrapper)).toEqual(['Alice'])
    await pressSave(wrapper)
    expect(wrapper.emitted('select')[0][0].id).toBe('a2')
  })

  it('after a failed load, selects the import while the error stays shown', async () => {
    fake.on('list_certificates', { success: false, certificates: [], errorKey: null })
    const wrapper = await open({ mode: 'recipient', list: null })
    fake.on('openDialog', '/tmp/a.pem')
    fake.on('import_certificate', imported(bob))
    await wrapper.find('.btn-import').trigger('click')
    await flushPromises()
    expect(wrapper.find('.modal-error').exists()).toBe(true)
    await pressSave(wrapper)
    expect(wrapper.emitted('select')).toEqual([[bob]])
  })
})

describe('CertificateSelectorModal PKCS#12 import', () => {
  async function chooseP12(path = '/home/u/alice.p12', options = {}) {
    const wrapper = await open(options)
    fake.on('openDialog', path)
    await wrapper.find('.btn-import').trigger('click')
    await flushPromises()
    return wrapper
  }
  const field = (wrapper) => wrapper.find('.p12-password-input')
  const importButton = (wrapper) => wrapper.find('.p12-actions .btn-primary')

  it.each([
    ['/home/u/certs/alice.p12', 'alice.p12'],
    ['C:\\Users\\u\\bob.pfx', 'bob.pfx'],
    ['C:\\mixed/dir\\carol.p12', 'carol.p12'],
    ['plain.p12', 'plain.p12'],
  ])('shows only the name of %s', async (path, name) => {
    const wrapper = await chooseP12(path)
    expect(wrapper.find('.p12-filename').text()).toBe(name)
  })

  it('asks for the password in a sub-dialog, focused, with a hidden field and its texts', async () => {
    const wrapper = await chooseP12()
    const sub = wrapper.find('.p12-dialog')
    expect(wrapper.find('.modal-overlay.p12-overlay').exists()).toBe(true)
    expect(sub.attributes('role')).toBe('dialog')
    expect(wrapper.find('.p12-title').text()).toBe('Enter P12 Password')
    expect(field(wrapper).attributes('type')).toBe('password')
    expect(field(wrapper).attributes('placeholder')).toBe('Password')
    expect(document.activeElement).toBe(field(wrapper).element)
    expect(importButton(wrapper).text()).toBe('Import')
    expect(importButton(wrapper).attributes('disabled')).toBeDefined()
    // Nothing is sent with an empty password, by button or by Enter.
    await field(wrapper).trigger('keydown', { key: 'Enter' })
    await importButton(wrapper).trigger('click')
    expect(fake.calls('import_p12_certificate')).toEqual([])
  })

  it('imports with Enter, disables the sub-dialog while importing, then appends, selects and closes', async () => {
    const wrapper = await chooseP12()
    await field(wrapper).setValue('s3cret')
    expect(importButton(wrapper).attributes('disabled')).toBeUndefined()
    await field(wrapper).trigger('keydown', { key: 'Enter' })
    const call = fake.next('import_p12_certificate')
    expect(call.args).toEqual({ filePath: '/home/u/alice.p12', password: 's3cret' })
    await flushPromises()
    expect(importButton(wrapper).text()).toBe('Importing...')
    expect(importButton(wrapper).attributes('disabled')).toBeDefined()
    expect(field(wrapper).attributes('disabled')).toBeDefined()
    expect(wrapper.find('.p12-actions .btn-secondary').attributes('disabled')).toBeDefined()
    // A second Enter while importing sends nothing more.
    await field(wrapper).trigger('keydown', { key: 'Enter' })
    expect(fake.calls('import_p12_certificate')).toHaveLength(1)

    const carol = certificate({ id: 'c', serialNumber: '03', commonName: 'Carol' })
    fake.on('list_identity_certificates', listed([alice, bob, carol]))
    call.resolve(imported(carol))
    await flushPromises()
    expect(wrapper.find('.p12-overlay').exists()).toBe(false)
    expect(names(wrapper)).toEqual(['Alice', 'Bob', 'Carol'])
    expect(selectedNames(wrapper)).toEqual(['Carol'])
    expect(document.activeElement).toBe(wrapper.find('.btn-import').element)

    // The next file starts with an empty password.
    await wrapper.find('.btn-import').trigger('click')
    await flushPromises()
    expect(field(wrapper).element.value).toBe('')
  })

  it.each([
    ['a wrong password', failed('TAVRIN_ERROR_CERTIFICATE_P12_PASSWORD'), 'Wrong P12 password'],
    ['an expired certificate (kept to open what was made for it)', failed('TAVRIN_ERROR_CERTIFICATE_EXPIRED'),
      'The certificate has expired. It was kept with its private key, so files encrypted for it still open, but it can no longer be chosen as your identity.'],
    ['no key', failed(''), 'Certificate import failed'],
  ])('keeps the sub-dialog open with the password after %s', async (_, answer, text) => {
    const wrapper = await chooseP12()
    fake.on('import_p12_certificate', answer)
    await field(wrapper).setValue('wrong')
    await importButton(wrapper).trigger('click')
    await flushPromises()
    expect(wrapper.find('.p12-error').text()).toBe(text)
    expect(field(wrapper).element.value).toBe('wrong')
    expect(document.activeElement).toBe(field(wrapper).element)
    expect(importButton(wrapper).attributes('disabled')).toBeUndefined()
    expect(names(wrapper)).toEqual(['Alice', 'Bob'])
    // The error goes at the next try.
    fake.off('import_p12_certificate')
    await importButton(wrapper).trigger('click')
    expect(wrapper.find('.p12-error').exists()).toBe(false)
  })

  it('logs a rejected import without its arguments', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    const wrapper = await chooseP12()
    fake.onReject('import_p12_certificate', 'bridge gone')
    await field(wrapper).setValue('topsecret')
    await importButton(wrapper).trigger('click')
    await flushPromises()
    expect(log).toHaveBeenCalledWith('Failed to import P12:', 'bridge gone')
    expect(JSON.stringify(log.mock.calls)).not.toContain('topsecret')
    expect(wrapper.find('.p12-error').text()).toBe('Certificate import failed')
  })

  it.each([
    ['Cancel', (w) => w.find('.p12-actions .btn-secondary').trigger('click')],
    ['its backdrop', (w) => w.find('.p12-overlay').trigger('click')],
    ['Escape', (w) => w.find('.p12-password-input').trigger('keydown', { key: 'Escape' })],
  ])('%s closes only the sub-dialog and forgets file, password and error', async (_, act) => {
    const wrapper = await chooseP12()
    fake.on('import_p12_certificate', failed('TAVRIN_ERROR_CERTIFICATE_P12_PASSWORD'))
    await field(wrapper).setValue('wrong')
    await importButton(wrapper).trigger('click')
    await flushPromises()
    await act(wrapper)
    expect(wrapper.find('.p12-overlay').exists()).toBe(false)
    expect(wrapper.emitted('close')).toBeUndefined()
    fake.on('openDialog', '/x/other.p12')
    await wrapper.find('.btn-import').trigger('click')
    await flushPromises()
    expect(wrapper.find('.p12-filename').text()).toBe('other.p12')
    expect(field(wrapper).element.value).toBe('')
    expect(wrapper.find('.p12-error').exists()).toBe(false)
  })

  it('still adds a late success after its sub-dialog was closed by the backdrop', async () => {
    const wrapper = await chooseP12()
    await field(wrapper).setValue('pw')
    await importButton(wrapper).trigger('click')
    const call = fake.next('import_p12_certificate')
    await wrapper.find('.p12-overlay').trigger('click')
    expect(wrapper.find('.p12-overlay').exists()).toBe(false)
    const carol = certificate({ id: 'c', serialNumber: '03', commonName: 'Carol' })
    fake.on('list_identity_certificates', listed([alice, bob, carol]))
    call.resolve(imported(carol))
    await flushPromises()
    expect(selectedNames(wrapper)).toEqual(['Carol'])
  })

  it('keeps Tab inside the sub-dialog', async () => {
    const wrapper = await chooseP12()
    await field(wrapper).setValue('pw')
    const inside = [field(wrapper).element, ...wrapper.findAll('.p12-actions button').map((b) => b.element)]
    inside[2].focus()
    await wrapper.find('.p12-overlay').trigger('keydown', { key: 'Tab' })
    expect(document.activeElement).toBe(inside[0])
  })
})
