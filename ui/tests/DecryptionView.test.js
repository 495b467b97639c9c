import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { ref } from 'vue'
import DecryptionView from '../src/components/DecryptionView.vue'
import { useReport } from '../src/composables/useReport.js'
import { fake } from './fakeNative.js'
import { mountPage } from './mountPage.js'

// The screen reads only whether someone is signed in; the tests set it.
const signedIn = ref(false)
vi.mock('../src/composables/useAccount.js', () => ({ useAccount: () => ({ isAuthenticated: signedIn }) }))

const PASSWORD_INFO = {
  fileName: 'report.pdf',
  cipherAlgo: 'AES-GCM_AAD_256',
  kdfAlgo: 'ARGON2id',
  encryptionMode: 'PASSWORD',
  encryptedSize: 2000,
  isStreaming: false,
  chunkCount: null,
}
const CERTIFICATE_INFO = { ...PASSWORD_INFO, fileName: 'contract.odt', kdfAlgo: null, encryptionMode: 'CERTIFICATE' }
const IDENTITY = { myIdSerialNumber: '0a1b', myIdCommonName: 'Ada Example' }
const OUTPUT = '/home/u/docs/report.pdf'

const report = useReport()
let wrapper

beforeEach(() => {
  signedIn.value = false
  report.reset()
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.useRealTimers()
})

async function mountScreen() {
  wrapper = mountPage(DecryptionView, { attachTo: document.body })
  await flushPromises()
  return wrapper
}

// Drops a document and answers its summary (or leaves the call open).
async function choose(path, info) {
  fake.drop([path])
  const call = await fake.nextCall('get_file_info')
  if (info !== undefined) {
    call.resolve(info)
    await flushPromises()
  }
  return call
}

const find = (css) => wrapper.find(css)
const decryptButton = () => find('button.decrypt-button')
const state = () => wrapper.vm

async function typePassword(text) {
  await find('input.password-input').setValue(text)
}

describe('DecryptionView: choosing a document', () => {
  it('starts at the drop zone, asks nothing and takes the first dropped path', async () => {
    await mountScreen()
    expect(find('.file-selector').exists()).toBe(true)
    expect(find('.file-selected-container').exists()).toBe(false)
    expect(fake.calls().filter((c) => c.name !== 'listen')).toEqual([])

    const call = await choose('/home/u/docs/report.cry')
    expect(call.args).toEqual({ filePath: '/home/u/docs/report.cry' })
    // Reading: only Cancel and a disabled Decrypt.
    expect(find('.file-selector').exists()).toBe(false)
    expect(find('.file-info').exists()).toBe(false)
    expect(find('button.cancel-button').attributes('disabled')).toBeUndefined()
    expect(decryptButton().attributes('disabled')).toBeDefined()
    expect(decryptButton().text()).toBe('Decrypt')
    // The drop zone's subscriptions went with it.
    expect(fake.listenerCount()).toBe(0)
  })

  it.each([
    ['/home/u/docs/report.cry', '/home/u/docs'],
    ['C:\\Users\\u\\Docs\\report.cry', 'C:\\Users\\u\\Docs'],
    ['C:\\Users\\u/mixed\\dir/report.cry', 'C:\\Users\\u/mixed\\dir'],
    ['/home/u\\odd/report.cry', '/home/u\\odd'],
    ['report.cry', ''],
  ])('%s shows the folder %j', async (path, folder) => {
    await mountScreen()
    await choose(path, PASSWORD_INFO)
    expect(state().selectedFileFolder).toBe(folder)
    expect(find('.file-path-row').exists()).toBe(folder !== '')
    if (folder) expect(find('.file-path-value').text()).toBe(folder)
  })

  it('a password document shows its summary and a focused password field; Decrypt waits for a password', async () => {
    await mountScreen()
    await choose('/home/u/docs/report.cry', PASSWORD_INFO)
    expect(find('.file-name-value').text()).toBe('report.pdf')
    const field = find('input.password-input')
    expect(field.exists()).toBe(true)
    expect(field.attributes('aria-label')).toBe('Password')
    expect(document.activeElement).toBe(field.element)
    expect(find('.certificate-mode-info').exists()).toBe(false)
    expect(decryptButton().attributes('disabled')).toBeDefined()
    // Blanks are a password like any other.
    await typePassword('   ')
    expect(decryptButton().attributes('disabled')).toBeUndefined()
  })

  it('a file that is not a document: "failedToRead", the card names it, Cancel has the keyboard', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    await mountScreen()
    const call = await choose('/home/u/notes.txt')
    call.reject('Failed to parse .cry file: bad JSON')
    await flushPromises()
    expect(report.messageKey.value).toBe('failedToRead')
    expect(report.type.value).toBe('error')
    expect(error).toHaveBeenCalledWith('Failed to read file info:', 'Failed to parse .cry file: bad JSON')
    expect(find('.file-name-value').text()).toBe('notes.txt')
    expect(find('.file-path-value').text()).toBe('/home/u')
    // Nothing about the content, which could not be read.
    expect(find('.info-grid').exists()).toBe(false)
    expect(find('input.password-input').exists()).toBe(false)
    expect(decryptButton().attributes('disabled')).toBeDefined()
    expect(document.activeElement).toBe(find('button.cancel-button').element)

    await find('button.cancel-button').trigger('click')
    await flushPromises()
    expect(find('.file-selector').exists()).toBe(true)
    expect(report.messageKey.value).toBe('REPORT_EMPTY_TEXT')
    expect(fake.listenerCount()).toBe(4)
    expect(document.activeElement).toBe(find('.file-selector button').element)

    // The next document's card is a whole summary again.
    await choose('/home/u/report.cry', PASSWORD_INFO)
    expect(find('.file-name-value').text()).toBe('report.pdf')
    expect(find('.info-grid').exists()).toBe(true)
  })

  it.each([
    ['a Windows path', 'C:\\Users\\u\\photo.jpg', 'photo.jpg', 'C:\\Users\\u'],
    ['a bare name', 'photo.jpg', 'photo.jpg', ''],
  ])('an unreadable file given by %s is named by its last part', async (_, path, name, folder) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await mountScreen()
    const call = await choose(path)
    call.reject('not a document')
    await flushPromises()
    expect(find('.file-name-value').text()).toBe(name)
    expect(find('.file-path-row').exists()).toBe(folder !== '')
    if (folder) expect(find('.file-path-value').text()).toBe(folder)
  })

  it('a summary of an unknown mode offers neither field nor certificate line', async () => {
    signedIn.value = true
    await mountScreen()
    await choose('/x/odd.cry', { ...PASSWORD_INFO, encryptionMode: 'SOMETHING' })
    expect(find('.file-info').exists()).toBe(true)
    expect(find('input.password-input').exists()).toBe(false)
    expect(find('.certificate-mode-info').exists()).toBe(false)
    expect(find('.certificate-mode-blocked').exists()).toBe(false)
    expect(decryptButton().attributes('disabled')).toBeDefined()
  })
})

describe('DecryptionView: a late summary', () => {
  it.each([
    ['answer', (call) => call.resolve({ ...PASSWORD_INFO, fileName: 'a.txt' })],
    ['rejection', (call) => call.reject('File not found')],
  ])('the %s for a document no longer chosen is dropped', async (_kind, settle) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    await mountScreen()
    const first = await choose('/docs/a.cry')
    await find('button.cancel-button').trigger('click')
    await flushPromises()
    const second = await choose('/docs/b.cry')

    settle(first)
    await flushPromises()
    expect(find('.file-info').exists()).toBe(false)
    expect(report.messageKey.value).toBe('REPORT_EMPTY_TEXT')
    expect(error).not.toHaveBeenCalled()

    second.resolve({ ...CERTIFICATE_INFO, fileName: 'b.txt' })
    await flushPromises()
    expect(find('.file-name-value').text()).toBe('b.txt')
    expect(find('input.password-input').exists()).toBe(false)
    expect(state().selectedFilePath).toBe('/docs/b.cry')
  })

  it('an answer arriving after Cancel does not bring the document back', async () => {
    await mountScreen()
    const call = await choose('/docs/a.cry')
    await find('button.cancel-button').trigger('click')
    call.resolve(PASSWORD_INFO)
    await flushPromises()
    expect(find('.file-selector').exists()).toBe(true)
    expect(state().documentInfo).toBe(null)
  })
})

describe('DecryptionView: when Decrypt is possible', () => {
  it.each([
    // mode, signed in, password, enabled
    ['PASSWORD', false, '', false],
    ['PASSWORD', false, 'x', true],
    ['PASSWORD', true, ' ', true],
    ['CERTIFICATE', false, '', false],
    ['CERTIFICATE', true, '', true],
    ['OTHER', true, '', false],
  ])('%s, signed in %s, password %j: enabled %s', async (mode, auth, password, enabled) => {
    signedIn.value = auth
    await mountScreen()
    await choose('/d/x.cry', { ...PASSWORD_INFO, encryptionMode: mode })
    if (password) await typePassword(password)
    expect(decryptButton().attributes('disabled') === undefined).toBe(enabled)
  })

  it('the certificate line follows the sign-in at once', async () => {
    signedIn.value = false
    await mountScreen()
    await choose('/d/contract.cry', CERTIFICATE_INFO)
    expect(find('.certificate-mode-blocked').text()).toBe('Certificate decryption requires a Corvalen\u00a0Dovez account.')
    expect(find('.certificate-mode-info').exists()).toBe(false)
    expect(decryptButton().attributes('disabled')).toBeDefined()

    signedIn.value = true
    await flushPromises()
    expect(find('.certificate-mode-blocked').exists()).toBe(false)
    expect(find('.certificate-mode-info').text()).toBe('Certificate')
    expect(decryptButton().attributes('disabled')).toBeUndefined()

    signedIn.value = false
    await flushPromises()
    expect(find('.certificate-mode-blocked').exists()).toBe(true)
    expect(decryptButton().attributes('disabled')).toBeDefined()
  })
})

describe('DecryptionView: password runs', () => {
  it('creeps to 50 % in 100 ms steps, then succeeds, clears the password and offers the file', async () => {
    vi.useFakeTimers()
    await mountScreen()
    await choose('/home/u/docs/report.cry', PASSWORD_INFO)
    await typePassword('s3cret pass')
    report.setError('stale')
    await find('form').trigger('submit')
    await flushPromises()

    const call = fake.next('decrypt_file')
    expect(call.args).toEqual({ filePath: '/home/u/docs/report.cry', password: 's3cret pass', outputPath: null })
    expect(report.messageKey.value).toBe('REPORT_EMPTY_TEXT')
    expect(find('.progress-status').text()).toBe('Deriving key...')
    expect(find('input.password-input').attributes('disabled')).toBeDefined()
    expect(find('button.cancel-button').attributes('disabled')).toBeDefined()
    expect(decryptButton().attributes('disabled')).toBeDefined()
    expect(decryptButton().text()).toBe('Decrypting...')
    expect(decryptButton().find('svg').exists()).toBe(false)

    const seen = [state().decryptionProgress]
    for (let i = 0; i < 10; i++) {
      await vi.advanceTimersByTimeAsync(100)
      seen.push(state().decryptionProgress)
    }
    expect(seen).toEqual([10, 15, 20, 25, 30, 35, 40, 45, 50, 50, 50])
    expect(find('.progress-status').text()).toBe('Deriving key...')

    call.resolve({ success: true, outputPath: OUTPUT, fileName: 'report.pdf', errorKey: null })
    await flushPromises()
    expect(state().decryptionProgress).toBe(100)
    expect(vi.getTimerCount()).toBe(0)
    expect(state().documentPassword).toBe('')
    expect(report.messageKey.value).toBe('decryption.success')
    expect(report.type.value).toBe('information')
    expect(find('.progress-container').exists()).toBe(false)
    expect(find('input.password-input').exists()).toBe(false)
    expect(find('button.decrypt-button').exists()).toBe(false)
    expect(find('.file-info').exists()).toBe(true)
    expect(find('button.reveal-button').text()).toBe('Show File')
    expect(find('button.another-button').text()).toBe('Decrypt another file')
    expect(document.activeElement).toBe(find('button.reveal-button').element)

    fake.on('revealItemInDir', null)
    await find('button.reveal-button').trigger('click')
    await flushPromises()
    expect(fake.calls('revealItemInDir').map((c) => c.args)).toEqual([{ path: OUTPUT }])

    await find('button.another-button').trigger('click')
    await flushPromises()
    expect(find('.file-selector').exists()).toBe(true)
    expect(report.messageKey.value).toBe('REPORT_EMPTY_TEXT')
    expect(state().decryptedFilePath).toBe(null)
    // The pressed button went with the result: the drop zone's button has the keyboard.
    expect(document.activeElement).toBe(find('.file-selector button').element)
  })

  it.each([
    ['a wrong password', 'TAVRIN_ERROR_INVALID_PASSWORD', { success: false, errorKey: 'TAVRIN_ERROR_INVALID_PASSWORD' }],
    ['a failure without a key', 'decryptionFailed', { success: false, errorKey: null }],
    ['a failure with an empty key', 'decryptionFailed', { success: false, errorKey: '' }],
    ['a rejected call', 'decryptionFailed', 'Task failed'],
  ])('%s reports %s, empties the field and keeps the document', async (_name, key, answer) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    await mountScreen()
    await choose('/d/report.cry', PASSWORD_INFO)
    await typePassword('wrong')
    await decryptButton().trigger('click')
    const call = fake.next('decrypt_file')
    if (typeof answer === 'string') call.reject(answer)
    else call.resolve(answer)
    await flushPromises()

    expect(report.messageKey.value).toBe(key)
    expect(report.type.value).toBe('error')
    if (typeof answer === 'string') expect(error).toHaveBeenCalledWith('Decryption failed:', answer)
    else expect(error).not.toHaveBeenCalled()
    const field = find('input.password-input')
    expect(field.element.value).toBe('')
    expect(field.attributes('disabled')).toBeUndefined()
    expect(document.activeElement).toBe(field.element)
    expect(decryptButton().attributes('disabled')).toBeDefined()
    expect(find('.file-info').exists()).toBe(true)
    expect(find('.progress-container').exists()).toBe(false)
    expect(find('button.reveal-button').exists()).toBe(false)

    // A new try starts the bar at 10 again.
    await typePassword('right')
    await decryptButton().trigger('click')
    expect(state().decryptionProgress).toBe(10)
  })

  it('submitting the form (Enter in the field) runs the decryption once', async () => {
    await mountScreen()
    await choose('/d/report.cry', PASSWORD_INFO)
    await typePassword('pw')
    await find('form').trigger('submit')
    await flushPromises()
    expect(fake.calls('decrypt_file')).toHaveLength(1)
    // A second submit while running does nothing.
    await find('form').trigger('submit')
    expect(fake.calls('decrypt_file')).toHaveLength(1)
  })

  it('a run outlives the screen: its outcome still reaches the message line and its timer stops', async () => {
    vi.useFakeTimers()
    await mountScreen()
    await choose('/d/report.cry', PASSWORD_INFO)
    await typePassword('pw')
    await decryptButton().trigger('click')
    const call = fake.next('decrypt_file')
    wrapper.unmount()
    wrapper = undefined
    expect(vi.getTimerCount()).toBe(0)
    call.resolve({ success: true, outputPath: OUTPUT, errorKey: null })
    await flushPromises()
    expect(report.messageKey.value).toBe('decryption.success')
  })

  it('comes back to a run that outlived it: running, then the written file and Show File', async () => {
    await mountScreen()
    await choose('/d/report.cry', PASSWORD_INFO)
    await typePassword('pw')
    await decryptButton().trigger('click')
    const call = fake.next('decrypt_file')
    wrapper.unmount()
    await mountScreen()
    expect(find('.file-selector').exists()).toBe(false)
    expect(find('.progress-container').exists()).toBe(true)
    expect(decryptButton().attributes('disabled')).toBeDefined()
    expect(find('button.cancel-button').attributes('disabled')).toBeDefined()
    call.resolve({ success: true, outputPath: OUTPUT, errorKey: null })
    await flushPromises()
    expect(find('.output-row').text()).toContain('report.pdf')
    expect(find('.reveal-button').exists()).toBe(true)
    expect(report.messageKey.value).toBe('decryption.success')
  })

  it('a language change during a run turns the status text and the buttons', async () => {
    await mountScreen()
    await choose('/d/report.cry', PASSWORD_INFO)
    await typePassword('pw')
    await decryptButton().trigger('click')
    const { i18n } = await import('../src/i18n/index.js')
    i18n.global.locale.value = 'de'
    await flushPromises()
    expect(find('.progress-status').text()).toBe(i18n.global.t('decryption.progress.deriving'))
    expect(decryptButton().text()).not.toBe('Decrypting...')
    expect(find('button.cancel-button').text()).toBe(i18n.global.t('decryption.cancel'))
    i18n.global.locale.value = 'en'
  })

  it('a failed reveal shows on the message line and keeps the result', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    await mountScreen()
    await choose('/d/report.cry', PASSWORD_INFO)
    await typePassword('pw')
    fake.on('decrypt_file', { success: true, outputPath: OUTPUT, errorKey: null })
    await decryptButton().trigger('click')
    await flushPromises()
    fake.onReject('revealItemInDir', 'no file manager')
    await find('button.reveal-button').trigger('click')
    await flushPromises()
    expect(warn).toHaveBeenCalledWith('Failed to reveal file:', 'no file manager')
    expect(report.messageKey.value).toBe('revealFailed')
    expect(report.type.value).toBe('error')
    expect(find('button.reveal-button').exists()).toBe(true)
  })
})

describe('DecryptionView: certificate runs', () => {
  const SUCCESS = { success: true, outputPath: '/d/contract.odt', errorKey: null }

  // Runs a certificate document with the given answers, recording the progress
  // and status at each command call.
  async function certificateRun({ settings, preferred, any }) {
    signedIn.value = true
    await mountScreen()
    await choose('/d/contract.cry', CERTIFICATE_INFO)
    const steps = []
    const step = (name) => steps.push([name, state().decryptionProgress, find('.progress-status').text()])
    const answer = (name, value) =>
      fake.on(name, () => {
        step(name)
        if (value instanceof Error) return Promise.reject(value.message)
        return value
      })
    answer('get_settings', settings)
    if (preferred !== undefined) answer('decrypt_file_with_certificate', preferred)
    answer('decrypt_file_with_any_certificate', any)
    await decryptButton().trigger('click')
    await flushPromises()
    return steps
  }

  it('the saved identity opens the document: no search over all identities', async () => {
    const steps = await certificateRun({
      settings: { success: true, settings: IDENTITY, errorKey: null },
      preferred: SUCCESS,
      any: SUCCESS,
    })
    expect(steps).toEqual([
      ['get_settings', 10, 'Trying certificate...'],
      ['decrypt_file_with_certificate', 20, 'Trying certificate...'],
    ])
    expect(fake.calls('decrypt_file_with_certificate')[0].args).toEqual({
      filePath: '/d/contract.cry',
      certificateSerialNumber: '0a1b',
      certificateCommonName: 'Ada Example',
      certificatePassword: null,
      outputPath: null,
    })
    expect(fake.calls('decrypt_file_with_any_certificate')).toHaveLength(0)
    expect(state().decryptedFilePath).toBe('/d/contract.odt')
    expect(state().decryptionProgress).toBe(100)
    expect(report.messageKey.value).toBe('decryption.success')
    expect(find('.certificate-mode-info').exists()).toBe(false)
  })

  it.each([
    ['the saved identity fails', { success: true, settings: IDENTITY }, { success: false, errorKey: 'X' }, true, null],
    ['the saved identity is rejected', { success: true, settings: IDENTITY }, new Error('boom'), true, 'log'],
    ['no identity is saved', { success: true, settings: { myIdSerialNumber: null, myIdCommonName: 'Ada' } }, undefined, false, null],
    ['the settings fail', { success: false, settings: IDENTITY }, undefined, false, null],
    ['the settings hold nothing', { success: true }, undefined, false, 'warn'],
    ['the settings are rejected', new Error('no store'), undefined, false, 'warn'],
  ])('%s: the search over all identities decides', async (_name, settings, preferred, triedPreferred, line) => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {})
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const steps = await certificateRun({ settings, preferred, any: SUCCESS })
    expect(steps.map((s) => s[0])).toEqual([
      'get_settings',
      ...(triedPreferred ? ['decrypt_file_with_certificate'] : []),
      'decrypt_file_with_any_certificate',
    ])
    expect(steps.at(-1)).toEqual(['decrypt_file_with_any_certificate', 40, 'Searching for matching certificate...'])
    expect(fake.calls('decrypt_file_with_any_certificate')[0].args).toEqual({
      filePath: '/d/contract.cry',
      p12Password: null,
      outputPath: null,
    })
    expect(report.messageKey.value).toBe('decryption.success')
    expect(log.mock.calls).toEqual(line === 'log' ? [['Preferred certificate failed, trying all certificates...']] : [])
    expect(warn.mock.calls.map((c) => c[0])).toEqual(line === 'warn' ? ['Could not get settings:'] : [])
  })

  it.each([
    ['an answered failure', 'noIdentityFound', { success: false, errorKey: 'noIdentityFound' }],
    ['a failure without a key', 'certificateDecryptionFailed', { success: false, errorKey: null }],
    ['a rejection', 'certificateDecryptionFailed', new Error('task failed')],
  ])('%s of the search reports %s and keeps the document', async (_name, key, any) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    await certificateRun({
      settings: { success: true, settings: IDENTITY },
      preferred: { success: false, errorKey: 'TAVRIN_ERROR_CERTIFICATE_NOT_FOUND' },
      any,
    })
    expect(report.messageKey.value).toBe(key)
    expect(report.type.value).toBe('error')
    expect(error.mock.calls).toEqual(any instanceof Error ? [['Certificate decryption failed:', 'task failed']] : [])
    expect(find('.certificate-mode-info').exists()).toBe(true)
    expect(find('.progress-container').exists()).toBe(false)
    expect(decryptButton().attributes('disabled')).toBeUndefined()
  })

  it('hides the certificate line and shows the bar while running', async () => {
    signedIn.value = true
    await mountScreen()
    await choose('/d/contract.cry', CERTIFICATE_INFO)
    await decryptButton().trigger('click')
    await flushPromises()
    expect(fake.calls('get_settings')).toHaveLength(1)
    expect(find('.certificate-mode-info').exists()).toBe(false)
    expect(find('.progress-status').text()).toBe('Trying certificate...')
    expect(vi.isFakeTimers()).toBe(false)
  })
})

describe('DecryptionView: the written file', () => {
  // The document records its own name; the file written beside an existing
  // one of that name has another, and that is the one the user must find.
  it.each([
    ['a password run', PASSWORD_INFO, 'decrypt_file', '/home/u/docs/report-1.pdf', 'report-1.pdf', '-1.pdf'],
    ['a certificate run', CERTIFICATE_INFO, 'decrypt_file_with_any_certificate', '/d/contract-2.odt', 'contract-2.odt', '-2.odt'],
    ['a Windows path', PASSWORD_INFO, 'decrypt_file', 'C:\\Users\\me\\report (1).pdf', 'report (1).pdf', ' (1).pdf'],
    [
      'a run beside an existing file of a long name',
      PASSWORD_INFO,
      'decrypt_file',
      '/home/u/docs/annual-report-of-the-supervisory-board-2026-final-1.pdf',
      'annual-report-of-the-supervisory-board-2026-final-1.pdf',
      '-1.pdf',
    ],
  ])('after %s the screen names the written file, its end kept whole', async (_, info, command, outputPath, name, end) => {
    signedIn.value = true
    await mountScreen()
    await choose('/home/u/docs/report.cry', info)
    fake.on('get_settings', { success: true, settings: {}, errorKey: null })
    fake.on(command, { success: true, outputPath, fileName: info.fileName, errorKey: null })
    if (info === PASSWORD_INFO) await find('input.password-input').setValue('pw')
    expect(find('.output-row').exists()).toBe(false)
    await decryptButton().trigger('click')
    await flushPromises()
    expect(report.messageKey.value).toBe('decryption.success')
    expect(find('.output-row .output-label').text()).toBe('Decrypted file')
    const written = find('.output-row .output-name')
    expect(written.find('.name-head').attributes('data-text') + written.find('.name-end').attributes('data-text')).toBe(
      name,
    )
    expect(written.find('.name-end').attributes('data-text')).toBe(end)
    // Reachable from the keyboard and read under its label as one whole name.
    expect(written.attributes('tabindex')).toBe('0')
    const ids = written.attributes('aria-labelledby').split(' ')
    expect(ids.map((id) => document.getElementById(id).textContent)).toEqual(['Decrypted file', name])
    await find('button.another-button').trigger('click')
    expect(find('.output-row').exists()).toBe(false)
  })
})
