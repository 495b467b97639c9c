import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import EncryptionView from '../src/components/EncryptionView.vue'
import CertificateSelectorModal from '../src/components/CertificateSelectorModal.vue'
import { useAccount } from '../src/composables/useAccount.js'
import { useClipboardGuard } from '../src/composables/useClipboardGuard.js'
import { useReport } from '../src/composables/useReport.js'
import { i18n, reportedText } from '../src/i18n/index.js'
import { normalizePhoneNumber } from '../src/utils/normalizePhoneNumber.js'
import { fake } from './fakeNative.js'
import { mountPage } from './mountPage.js'

const PASSWORD_SETTINGS = { encryptionMode: 'PASSWORD', myIdSerialNumber: null, myIdCommonName: null }
const RECIPIENT = { serialNumber: '0a1b', commonName: 'Bob Recipient', id: 'x' }
const report = useReport()
const account = useAccount()

let wrappers = []
function mountView() {
  const wrapper = mountPage(EncryptionView, { attachTo: document.body })
  wrappers.push(wrapper)
  return wrapper
}

function settings(values) {
  fake.on('get_settings', { success: true, settings: { ...PASSWORD_SETTINGS, ...values }, errorKey: null })
}

async function signIn(smsCredit = 3) {
  fake.on('login', { success: true, user: { isAuthenticated: true, smsCredit, username: 'u' }, errorKey: null })
  fake.on('check_auth_status', { success: true, tokenStatus: 'valid', timeRemainingSeconds: 3600 })
  fake.on('get_transfer_history', { success: true, transfers: [], storageUsed: 0, errorKey: null })
  await account.login('u@example.org', 'secret')
}

async function signOut() {
  fake.on('logout', { success: true, errorKey: null })
  await account.logout()
}

// Mounts the screen, picks `path` by a drop and answers its size.
async function withFile(path = '/home/u/docs/report.txt', size = 1536) {
  const wrapper = mountView()
  await flushPromises()
  fake.on('get_file_size', size)
  fake.drop([path])
  await flushPromises()
  return wrapper
}

// Runs an encryption to its success with the given password.
async function encrypted(wrapper, password = 'Abcdefgh123456', outputPath = '/home/u/docs/corvalen_report.cry') {
  await wrapper.find('.encrypt-button').trigger('click')
  const call = await fake.nextCall('encrypt_file')
  call.resolve({ success: true, outputPath, password, errorKey: null, errorMessage: null })
  await flushPromises()
  return call
}

function webClipboard(writeText) {
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
}

beforeEach(() => {
  settings({})
  fake.on('copy_to_clipboard', null)
  fake.on('clear_clipboard', null)
  report.reset()
})

afterEach(async () => {
  for (const w of wrappers.splice(0)) w.unmount()
  // Lets a clearing still due run out before the timers go back to real ones.
  if (vi.isFakeTimers()) await vi.advanceTimersByTimeAsync(200_000)
  vi.useRealTimers()
  await signOut()
})

describe('choosing a file', () => {
  it.each([
    ['/home/u/docs/report.txt', 'report.txt', '/home/u/docs'],
    ['C:\\Users\\me\\Docs\\report.txt', 'report.txt', 'C:\\Users\\me\\Docs'],
    ['C:\\mixed/dir\\a.bin', 'a.bin', 'C:\\mixed/dir'],
    ['C:/mixed\\dir/b.bin', 'b.bin', 'C:/mixed\\dir'],
    ['lonely.txt', 'lonely.txt', ''],
  ])('a drop of %s shows name %s and folder %s', async (path, name, folder) => {
    const wrapper = await withFile(path)
    expect(wrapper.find('.file-name-value').text()).toBe(name)
    expect(wrapper.find('.file-path-row').exists()).toBe(folder !== '')
    if (folder) expect(wrapper.find('.file-path-value').text()).toBe(folder)
    expect(wrapper.find('.file-size-value').text()).toBe('1.54 KB')
  })

  it('takes the first dropped path only, and a dialog path the same way', async () => {
    const wrapper = mountView()
    await flushPromises()
    fake.on('openDialog', '/tmp/chosen.pdf')
    fake.on('get_file_size', 10)
    await wrapper.find('.select-button').trigger('click')
    await flushPromises()
    expect(fake.calls('openDialog')[0].args).toEqual({ multiple: false })
    expect(wrapper.find('.file-name-value').text()).toBe('chosen.pdf')
    fake.drop(['/a/first.txt', '/a/second.txt'])
    await flushPromises()
    expect(fake.calls('get_file_size').map((c) => c.args.filePath)).toEqual(['/tmp/chosen.pdf', '/a/first.txt'])
  })

  it('drops a late size reply for a file no longer chosen, and a rejected size reads 0 Bytes', async () => {
    const wrapper = mountView()
    await flushPromises()
    fake.drop(['/a/first.bin'])
    fake.drop(['/a/second.bin'])
    const first = fake.next('get_file_size')
    const second = fake.next('get_file_size')
    second.resolve(2_000_000)
    await flushPromises()
    first.resolve(5)
    await flushPromises()
    expect(wrapper.find('.file-size-value').text()).toBe('2 MB')

    vi.spyOn(console, 'error').mockImplementation(() => {})
    fake.drop(['/a/gone.bin'])
    fake.next('get_file_size').reject('File not found')
    await flushPromises()
    expect(wrapper.find('.file-size-value').text()).toBe('0 Bytes')
    expect(console.error).toHaveBeenCalledWith('Failed to get file size:', 'File not found')
  })

  it('releases its window subscriptions when removed, also one that completes afterwards', async () => {
    const wrapper = mountView()
    await flushPromises()
    expect(fake.listenerCount()).toBe(3)
    wrapper.unmount()
    wrappers = []
    expect(fake.released).toEqual(['corvalen://drag-drop', 'corvalen://drag-over', 'corvalen://drag-leave'])

    fake.off('listen')
    const late = mountView()
    await flushPromises()
    late.unmount()
    wrappers = []
    fake.next('listen').resolve()
    await flushPromises()
    expect(fake.listenerCount()).toBe(0)
    fake.drop(['/a/x'])
    expect(fake.calls('get_file_size')).toHaveLength(0)
  })
})

describe('encrypting', () => {
  it('runs the simulated progress, calls encrypt_file in password mode and shows the result', async () => {
    vi.useFakeTimers()
    const wrapper = await withFile()
    await wrapper.find('.encrypt-button').trigger('click')
    const call = fake.next('encrypt_file')
    expect(call.args).toEqual({
      filePath: '/home/u/docs/report.txt',
      outputPath: null,
      certificateParams: null,
      encryptionMode: 'PASSWORD',
    })
    const bar = wrapper.findComponent({ name: 'ProgressBar' })
    expect(bar.props()).toEqual({ progress: 10, status: 'Deriving key...' })
    await vi.advanceTimersByTimeAsync(600)
    expect(bar.props('progress')).toBe(40)
    await vi.advanceTimersByTimeAsync(5000)
    expect(bar.props('progress')).toBe(40)
    expect(wrapper.find('.encrypt-button').text()).toBe('Encrypting...')
    expect(wrapper.find('.reset-button').attributes('disabled')).toBeDefined()

    call.resolve({ success: true, outputPath: '/home/u/docs/corvalen_report.cry', password: 'Pw-0123456789a' })
    await flushPromises()
    expect(wrapper.find('.file-info-compact').text()).toContain('report.txt')
    expect(wrapper.find('.password-value-compact').text()).toBe('Pw-0123456789a')
    expect(wrapper.find('.output-name').attributes('title')).toBe('corvalen_report.cry')
    expect(wrapper.find('.encrypt-button').exists()).toBe(false)
    expect(wrapper.find('.reset-button').text()).toBe('Encrypt another file')
    expect(report.messageKey.value).toBe('encryption.success')
    expect(document.activeElement).toBe(wrapper.find('.copy-button-compact').element)

    fake.on('revealItemInDir', null)
    await wrapper.find('.reveal-button').trigger('click')
    expect(fake.calls('revealItemInDir')[0].args).toEqual({ path: '/home/u/docs/corvalen_report.cry' })
    await flushPromises()
    expect(report.messageKey.value).toBe('encryption.success')

    // No file manager answering: said on the message line, the result stays.
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    fake.onReject('revealItemInDir', 'no file manager')
    await wrapper.find('.reveal-button').trigger('click')
    await flushPromises()
    expect(log).toHaveBeenCalledWith('Failed to reveal file:', 'no file manager')
    expect(report.messageKey.value).toBe('revealFailed')
    expect(report.type.value).toBe('error')
    expect(wrapper.find('.output-name').attributes('title')).toBe('corvalen_report.cry')
  })

  it('names a long written file with its end kept whole, reachable from the keyboard', async () => {
    const wrapper = await withFile('/home/u/docs/minutes-of-the-general-assembly-2026.txt')
    await encrypted(wrapper, 'Abcdefgh123456', '/home/u/docs/corvalen_minutes-of-the-general-assembly-2026-3.cry')
    const written = wrapper.find('.output-row .output-name')
    const name = 'corvalen_minutes-of-the-general-assembly-2026-3.cry'
    expect(written.find('.name-head').attributes('data-text') + written.find('.name-end').attributes('data-text')).toBe(
      name,
    )
    expect(written.find('.name-end').attributes('data-text')).toBe('-3.cry')
    expect(written.attributes('tabindex')).toBe('0')
    // Read under its label as one whole name.
    const ids = written.attributes('aria-labelledby').split(' ')
    expect(ids.map((id) => document.getElementById(id).textContent)).toEqual(['Encrypted file', name])
  })

  it.each([
    [{ success: false, errorKey: '' }, 'encryptionFailed'],
    [{ success: false, errorKey: null }, 'encryptionFailed'],
    [{ success: false, errorKey: 'recipientCertificateNotFound' }, 'recipientCertificateNotFound'],
    ['reject', 'encryptionFailed'],
  ])('a failed run (%j) reports %s and the file stays ready', async (reply, key) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const wrapper = await withFile()
    await wrapper.find('.encrypt-button').trigger('click')
    const call = fake.next('encrypt_file')
    if (reply === 'reject') call.reject('boom')
    else call.resolve({ outputPath: '', password: '', ...reply })
    await flushPromises()
    expect(report.messageKey.value).toBe(key)
    expect(wrapper.find('.progress-container').exists()).toBe(false)
    expect(wrapper.find('.encrypt-button').attributes('disabled')).toBeUndefined()
    expect(wrapper.find('.password-section-compact').exists()).toBe(false)
  })

  it('shows the reason of an I/O error, in the page language; other errors keep their own text', async () => {
    const path = '/home/u/.config/corvalen/settings.json'
    const native = `I/O error: cannot read ${path}: Input/output error`
    const io = (errorMessage) => ({ errorKey: 'TAVRIN_ERROR_IO', errorMessage })
    const cases = [
      [io(native), 'en', `I/O error: cannot read ${path}: Input/output error`],
      [io(native), 'de', `E/A-Fehler: cannot read ${path}: Input/output error`],
      [io('Failed to open file: gone'), 'fr', 'Erreur d’entrée/sortie\u00a0: Failed to open file: gone'],
      [io(null), 'en', 'I/O error'],
      [
        { errorKey: 'recipientCertificateNotFound', errorMessage: 'Recipient certificate not found' },
        'de',
        'Empfängerzertifikat nicht gefunden',
      ],
    ]
    try {
      for (const [reply, locale, shown] of cases) {
        const wrapper = await withFile()
        await wrapper.find('.encrypt-button').trigger('click')
        fake.next('encrypt_file').resolve({ success: false, outputPath: '', password: '', ...reply })
        await flushPromises()
        i18n.global.locale.value = locale
        expect(reportedText(report.messageKey.value, report.messageValues.value)).toBe(shown)
        expect(wrapper.find('.encrypt-button').attributes('disabled')).toBeUndefined()
        wrapper.unmount()
      }
    } finally {
      i18n.global.locale.value = 'en'
    }
  })

  it('ignores a file dropped while the run is under way: the result stays with its own file', async () => {
    const wrapper = await withFile('/home/u/a.txt')
    await wrapper.find('.encrypt-button').trigger('click')
    fake.dragOver()
    fake.drop(['/home/u/b.txt'])
    await flushPromises()
    expect(fake.calls('get_file_size')).toHaveLength(1)
    fake.next('encrypt_file').resolve({ success: true, outputPath: '/home/u/corvalen_a.cry', password: 'p4ssw0rd-for-a' })
    await flushPromises()
    expect(wrapper.find('.file-selector').exists()).toBe(false)
    expect(wrapper.find('.file-name-compact').text()).toBe('a.txt')
    expect(wrapper.find('.password-value-compact').text()).toBe('p4ssw0rd-for-a')
  })

  it('keeps a result that arrives after the screen was removed and shows it on the next visit', async () => {
    const first = await withFile('/home/u/a.txt')
    await first.find('.encrypt-button').trigger('click')
    const call = fake.next('encrypt_file')
    first.unmount()
    wrappers = []
    call.resolve({ success: true, outputPath: '/home/u/corvalen_a.cry', password: 'kept-password1' })
    await flushPromises()
    expect(report.messageKey.value).toBe('encryption.success')

    const again = mountView()
    await flushPromises()
    expect(again.find('.file-name-compact').text()).toBe('a.txt')
    expect(again.find('.password-value-compact').text()).toBe('kept-password1')
    again.unmount()
    wrappers = []
    // Shown, it stays until the user leaves it: the next visit shows it again.
    const third = mountView()
    await flushPromises()
    expect(third.find('.password-value-compact').text()).toBe('kept-password1')
    fake.on('leave_job_result', null)
    await third.find('.reset-button').trigger('click')
    await flushPromises()
    expect(fake.calls('leave_job_result').map((c) => c.args)).toEqual([{ kind: 'encryption', account: '' }])
    expect(third.find('.file-selector').exists()).toBe(true)
  })

  it('drops a result kept for the next visit when the user signs out', async () => {
    await signIn(3)
    const first = await withFile('/home/u/a.txt')
    await first.find('.encrypt-button').trigger('click')
    const call = fake.next('encrypt_file')
    first.unmount()
    wrappers = []
    call.resolve({ success: true, outputPath: '/home/u/corvalen_a.cry', password: 'kept-password1' })
    await flushPromises()
    await signOut()
    await signIn(3)
    const again = mountView()
    await flushPromises()
    expect(again.find('.file-selector').exists()).toBe(true)
  })

  it('without settings works in password mode and the switch does nothing', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    fake.onReject('get_settings', 'no store')
    const wrapper = await withFile()
    expect(wrapper.find('.mode-value').text()).toBe('Password')
    await wrapper.find('.mode-switch-btn').trigger('click')
    expect(wrapper.find('.mode-value').text()).toBe('Password')
    expect(wrapper.find('.certificate-section').exists()).toBe(false)
    await wrapper.find('.encrypt-button').trigger('click')
    expect(fake.next('encrypt_file').args.encryptionMode).toBe('PASSWORD')
    expect(console.error).toHaveBeenCalledWith('Failed to load settings:', 'no store')
  })
})

describe('certificate mode', () => {
  const identity = { myIdSerialNumber: '01', myIdCommonName: 'Me' }
  it.each([
    // identity, allow without sender, recipient, encrypt enabled
    [false, false, false, false],
    [false, false, true, false],
    [false, true, false, false],
    [false, true, true, true],
    [true, false, false, true],
    [true, true, true, true],
  ])('identity %s, allowed without sender %s, recipient %s: Encrypt enabled %s', async (id, allow, rcpt, enabled) => {
    settings({ encryptionMode: 'CERTIFICATE', allowEncryptionWithoutSenderCert: allow, ...(id ? identity : {}) })
    const wrapper = await withFile()
    expect(wrapper.find('.mode-value').text()).toBe('Certificate')
    if (rcpt) {
      fake.on('list_certificates', { success: true, certificates: [RECIPIENT] })
      await wrapper.find('.cert-select-btn').trigger('click')
      const modal = wrapper.findComponent(CertificateSelectorModal)
      expect(modal.props()).toEqual({ currentCertificate: null, mode: 'recipient' })
      modal.vm.$emit('select', RECIPIENT)
      modal.vm.$emit('close')
      await flushPromises()
      expect(wrapper.findComponent(CertificateSelectorModal).exists()).toBe(false)
      expect(wrapper.find('.cert-name').text()).toBe('Bob Recipient')
      // The × removes the choice; it does not cancel anything.
      expect(wrapper.find('.cert-remove-btn').attributes('aria-label')).toBe('Remove recipient')
      expect(wrapper.find('.cert-remove-btn').attributes('title')).toBe('Remove recipient')
    }
    expect(wrapper.find('.encrypt-button').attributes('disabled') === undefined).toBe(enabled)
    expect(wrapper.find('.cert-warning').exists()).toBe(!enabled)
  })

  it('sends the recipient only in certificate mode; the choice and a switched mode outlive a reset', async () => {
    settings({ encryptionMode: 'CERTIFICATE', ...identity })
    const wrapper = await withFile()
    await wrapper.find('.cert-select-btn').trigger('click')
    wrapper.findComponent(CertificateSelectorModal).vm.$emit('select', RECIPIENT)
    await flushPromises()
    await wrapper.find('.mode-switch-btn').trigger('click')
    expect(wrapper.find('.certificate-section').exists()).toBe(false)
    await wrapper.find('.reset-button').trigger('click')
    expect(wrapper.find('.file-selector').exists()).toBe(true)
    fake.drop(['/home/u/c.txt'])
    await flushPromises()
    expect(wrapper.find('.mode-value').text()).toBe('Password')
    await wrapper.find('.mode-switch-btn').trigger('click')
    expect(wrapper.find('.cert-name').text()).toBe('Bob Recipient')
    const call = await encrypted(wrapper, '')
    expect(call.args.certificateParams).toEqual({ recipientSerialNumber: '0a1b', recipientCommonName: 'Bob Recipient' })
    expect(call.args.encryptionMode).toBe('CERTIFICATE')
    expect(wrapper.find('.password-section-compact').exists()).toBe(false)
    expect(fake.calls('set_settings')).toHaveLength(0)
  })
})

describe('generated password and the clipboard', () => {
  // The program clears what it copied by itself; the page only shows when.
  const cleared = () => fake.calls('clear_clipboard').length

  it('counts down from 120 s and leaves the clearing to the program, without a message', async () => {
    vi.useFakeTimers()
    const writeText = vi.fn().mockResolvedValue(undefined)
    webClipboard(writeText)
    const wrapper = await withFile()
    await encrypted(wrapper)
    await wrapper.find('.copy-button-compact').trigger('click')
    await flushPromises()
    expect(fake.calls('copy_to_clipboard')[0].args).toEqual({ text: 'Abcdefgh123456' })
    expect(report.messageKey.value).toBe('encryption.passwordCopied')
    expect(wrapper.find('.timer-text-compact').text()).toBe('120s')
    expect(wrapper.find('.timer-progress').attributes('style')).toContain('width: 100%')
    await vi.advanceTimersByTimeAsync(1000)
    expect(wrapper.find('.timer-text-compact').text()).toBe('119s')
    expect(parseFloat(wrapper.find('.timer-progress').element.style.width)).toBeCloseTo((119 / 120) * 100, 6)
    await vi.advanceTimersByTimeAsync(118_000)
    expect(wrapper.find('.timer-text-compact').text()).toBe('1s')
    report.setInfo('encryption.success')
    await vi.advanceTimersByTimeAsync(1000)
    expect(wrapper.find('.clipboard-timer-compact').exists()).toBe(false)
    expect(useClipboardGuard().deadline.value).toBe(null)
    expect(report.messageKey.value).toBe('encryption.success')
    expect(cleared()).toBe(0)
    expect(writeText).not.toHaveBeenCalled()
  })

  it('a second copy with 30 s left starts again at 120 with one ticker', async () => {
    vi.useFakeTimers()
    const wrapper = await withFile()
    await encrypted(wrapper)
    await wrapper.find('.copy-button-compact').trigger('click')
    await vi.advanceTimersByTimeAsync(90_000)
    expect(wrapper.find('.timer-text-compact').text()).toBe('30s')
    await wrapper.find('.copy-button-compact').trigger('click')
    await flushPromises()
    expect(wrapper.find('.timer-text-compact').text()).toBe('120s')
    await vi.advanceTimersByTimeAsync(1000)
    expect(wrapper.find('.timer-text-compact').text()).toBe('119s')
    await vi.advanceTimersByTimeAsync(30_000)
    expect(wrapper.find('.timer-text-compact').text()).toBe('89s')
    await vi.advanceTimersByTimeAsync(88_000)
    expect(wrapper.find('.timer-text-compact').text()).toBe('1s')
    await vi.advanceTimersByTimeAsync(1000)
    expect(wrapper.find('.clipboard-timer-compact').exists()).toBe(false)
    expect(cleared()).toBe(0)
  })

  const acts = [
    ['Encrypt another file', async (w) => w.find('.reset-button').trigger('click')],
    ['a new file dropped', async () => fake.drop(['/home/u/other.txt'])],
    ['the screen removed (another tab)', async (w) => w.unmount()],
    ['a sign-out', async () => signOut()],
  ]
  it.each(
    acts.flatMap(([what, act]) => [
      [what, 'the program', act],
      [what, 'the web view', act],
    ]),
  )('after %s, a copy through %s keeps its deadline: nothing goes before it', async (_, route, act) => {
    vi.useFakeTimers()
    await signIn()
    const writeText = vi.fn().mockResolvedValue(undefined)
    webClipboard(writeText)
    if (route === 'the web view') fake.onReject('copy_to_clipboard', 'xclip missing')
    const wrapper = await withFile()
    await encrypted(wrapper)
    const copiedAt = Date.now()
    await wrapper.find('.copy-button-compact').trigger('click')
    await flushPromises()
    await vi.advanceTimersByTimeAsync(90_000)
    await act(wrapper)
    await flushPromises()
    if (wrapper.exists() && !wrapper.find('.password-value-compact').exists()) {
      expect(wrapper.find('.clipboard-timer-compact').exists()).toBe(false)
    }
    const guard = useClipboardGuard()
    expect(guard.deadline.value).toBe(copiedAt + 120_000)
    await vi.advanceTimersByTimeAsync(29_999)
    expect(writeText.mock.calls.filter(([text]) => text === '')).toHaveLength(0)
    expect(guard.deadline.value).not.toBe(null)
    await vi.advanceTimersByTimeAsync(1)
    expect(guard.deadline.value).toBe(null)
    // The page clears only what the web view copied, and only at the deadline.
    expect(writeText.mock.calls.filter(([text]) => text === '')).toHaveLength(route === 'the web view' ? 1 : 0)
    expect(cleared()).toBe(0)
  })

  it.each([
    ['arrives', (call) => call.resolve(null), 'a deadline'],
    ['fails both ways', (call) => call.reject('xclip missing'), 'no deadline'],
  ])('a copy that %s after its result was left tells the next screen nothing', async (_, settle, outcome) => {
    vi.useFakeTimers()
    vi.spyOn(console, 'error').mockImplementation(() => {})
    webClipboard(vi.fn().mockRejectedValue(new Error('denied')))
    const guard = useClipboardGuard()
    await vi.advanceTimersByTimeAsync(200_000)
    expect(guard.deadline.value).toBe(null)
    fake.off('copy_to_clipboard')
    const wrapper = await withFile()
    await encrypted(wrapper)
    await wrapper.find('.copy-button-compact').trigger('click')
    await wrapper.find('.reset-button').trigger('click')
    await flushPromises()
    expect(report.hasMessage.value).toBe(false)
    settle(fake.next('copy_to_clipboard'))
    await flushPromises()
    expect(report.hasMessage.value).toBe(false)
    expect(guard.deadline.value === null).toBe(outcome === 'no deadline')
    // Nor does the next result show that copy's countdown.
    fake.drop(['/home/u/next.txt'])
    await flushPromises()
    await encrypted(wrapper, 'Zyxwvuts654321')
    expect(wrapper.find('.password-value-compact').text()).toBe('Zyxwvuts654321')
    expect(wrapper.find('.clipboard-timer-compact').exists()).toBe(false)
    fake.on('copy_to_clipboard', null)
  })

  it.each([
    ['Encrypt another file', async (w) => w.find('.reset-button').trigger('click')],
    ['the screen removed', async (w) => w.unmount()],
  ])('a result left after %s without a copy clears nothing', async (_, act) => {
    const wrapper = await withFile()
    await encrypted(wrapper)
    await act(wrapper)
    await flushPromises()
    expect(cleared()).toBe(0)
  })

  it('falls back to the web clipboard, and reports a copy that fails both ways', async () => {
    vi.useFakeTimers()
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const writeText = vi.fn().mockResolvedValue(undefined)
    webClipboard(writeText)
    fake.onReject('copy_to_clipboard', 'xclip missing')
    const wrapper = await withFile()
    await encrypted(wrapper)
    await wrapper.find('.copy-button-compact').trigger('click')
    await flushPromises()
    expect(writeText).toHaveBeenCalledWith('Abcdefgh123456')
    expect(report.messageKey.value).toBe('encryption.passwordCopied')
    expect(wrapper.find('.timer-text-compact').text()).toBe('120s')

    await vi.advanceTimersByTimeAsync(20_000)
    writeText.mockRejectedValue(new Error('denied'))
    await wrapper.find('.copy-button-compact').trigger('click')
    await flushPromises()
    expect(report.messageKey.value).toBe('clipboardFailed')
    expect(console.error).toHaveBeenCalledWith('Clipboard failed:', new Error('denied'))
    expect(wrapper.find('.timer-text-compact').text()).toBe('100s')

    // The web view's copy is cleared by the page; a failure is only logged.
    await vi.advanceTimersByTimeAsync(100_000)
    expect(writeText).toHaveBeenLastCalledWith('')
    expect(console.error).toHaveBeenCalledWith('Failed to clear clipboard:', new Error('denied'))
    expect(report.messageKey.value).toBe('clipboardFailed')
    expect(cleared()).toBe(0)
  })

  it('a copy waits for a clearing still under way, so the password is what stays', async () => {
    vi.useFakeTimers()
    let answerRead
    const readText = vi.fn(() => new Promise((resolve) => (answerRead = resolve)))
    const writeText = vi.fn().mockResolvedValue(undefined)
    Object.defineProperty(navigator, 'clipboard', { value: { writeText, readText }, configurable: true })
    fake.onReject('copy_to_clipboard', 'xclip missing')
    const wrapper = await withFile()
    await encrypted(wrapper)
    await wrapper.find('.copy-button-compact').trigger('click')
    await flushPromises()
    await vi.advanceTimersByTimeAsync(120_000)
    expect(readText).toHaveBeenCalledTimes(1)
    fake.on('copy_to_clipboard', null)
    await wrapper.find('.copy-button-compact').trigger('click')
    await flushPromises()
    expect(fake.calls('copy_to_clipboard')).toHaveLength(1)
    answerRead('Abcdefgh123456')
    await flushPromises()
    expect(writeText.mock.calls).toEqual([['Abcdefgh123456'], ['']])
    expect(fake.calls('copy_to_clipboard')).toHaveLength(2)
    expect(wrapper.find('.timer-text-compact').text()).toBe('120s')
  })

  it("a program copy after a web view copy takes the web view's clearing with it", async () => {
    vi.useFakeTimers()
    const writeText = vi.fn().mockResolvedValue(undefined)
    const readText = vi.fn().mockResolvedValue('Abcdefgh123456')
    Object.defineProperty(navigator, 'clipboard', { value: { writeText, readText }, configurable: true })
    fake.onReject('copy_to_clipboard', 'xclip missing')
    const wrapper = await withFile()
    await encrypted(wrapper)
    await wrapper.find('.copy-button-compact').trigger('click')
    await flushPromises()
    await vi.advanceTimersByTimeAsync(30_000)
    fake.on('copy_to_clipboard', null)
    await wrapper.find('.copy-button-compact').trigger('click')
    await flushPromises()
    // The program's copy holds the same text: clearing it here would come early.
    await vi.advanceTimersByTimeAsync(119_000)
    expect(wrapper.find('.timer-text-compact').text()).toBe('1s')
    await vi.advanceTimersByTimeAsync(1000)
    expect(wrapper.find('.clipboard-timer-compact').exists()).toBe(false)
    expect(readText).not.toHaveBeenCalled()
    expect(writeText.mock.calls).toEqual([['Abcdefgh123456']])
  })

  it.each([
    ['the password', 'Abcdefgh123456', true],
    ["the user's own text", 'copied elsewhere', false],
  ])('a web-view copy is cleared only while the clipboard holds it (%s)', async (_, held, cleared) => {
    vi.useFakeTimers()
    const writeText = vi.fn().mockResolvedValue(undefined)
    const readText = vi.fn().mockResolvedValue(held)
    Object.defineProperty(navigator, 'clipboard', { value: { writeText, readText }, configurable: true })
    fake.onReject('copy_to_clipboard', 'xclip missing')
    const wrapper = await withFile()
    await encrypted(wrapper)
    await wrapper.find('.copy-button-compact').trigger('click')
    await flushPromises()
    await vi.advanceTimersByTimeAsync(120_000)
    expect(fake.calls('clear_clipboard')).toHaveLength(0)
    expect(readText).toHaveBeenCalledTimes(1)
    expect(writeText.mock.calls).toEqual(cleared ? [['Abcdefgh123456'], ['']] : [['Abcdefgh123456']])
  })

  it("takes the window's clearing delay when it sets one", async () => {
    vi.useFakeTimers()
    fake.config = { clipboardClearMs: 1500 }
    const wrapper = await withFile()
    await encrypted(wrapper)
    await wrapper.find('.copy-button-compact').trigger('click')
    await flushPromises()
    expect(wrapper.find('.timer-text-compact').text()).toBe('2s')
    await vi.advanceTimersByTimeAsync(1499)
    expect(wrapper.find('.clipboard-timer-compact').exists()).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    expect(wrapper.find('.clipboard-timer-compact').exists()).toBe(false)
    expect(cleared()).toBe(0)
  })
})

describe('sharing', () => {
  it.each([
    ['06 12 34 56 78', '+33612345678'],
    ['07-12-34-56-78', '+33712345678'],
    ['(06).12.34.56.78', '+33612345678'],
    ['+33 6 12 34 56 78', '+33612345678'],
    ['+1 555 123 4567', '+15551234567'],
    ['0033612345678', '0033612345678'],
    ['0812345678', '0812345678'],
    ['061234567', '061234567'],
    ['06123456789', '06123456789'],
    ['12+34 56', '12+3456'],
    ['abcdef', ''],
    ['', ''],
  ])('normalises %j to %j', (typed, number) => {
    expect(normalizePhoneNumber(typed)).toBe(number)
  })

  it('is shown only when signed in; without credits the SMS option is disabled', async () => {
    let wrapper = await withFile()
    await encrypted(wrapper)
    expect(wrapper.find('.share-section').exists()).toBe(false)
    wrapper.unmount()
    wrappers = []
    await signIn(0)
    wrapper = await withFile()
    await encrypted(wrapper)
    expect(wrapper.find('.sms-option .share-button').attributes('disabled')).toBeDefined()
    expect(wrapper.find('.transfer-option .share-button').attributes('disabled')).toBeUndefined()
  })

  it('sends the password by SMS to the normalised number in the page language', async () => {
    await signIn(3)
    const wrapper = await withFile()
    await encrypted(wrapper)
    await wrapper.find('.sms-option .share-button').trigger('click')
    const input = wrapper.find('.phone-input')
    const send = () => wrapper.find('.sms-option .send-button')
    await input.setValue(' 12345 ')
    expect(send().attributes('disabled')).toBeDefined()
    await input.setValue('06 12-34.56 78')
    expect(send().attributes('disabled')).toBeUndefined()
    report.setInfo('encryption.passwordCopied')
    await send().trigger('click')
    const call = fake.next('send_sms')
    expect(call.args).toEqual({ phoneNumber: '+33612345678', password: 'Abcdefgh123456', language: 'en' })
    expect(report.hasMessage.value).toBe(false)
    expect(input.attributes('disabled')).toBeDefined()
    expect(send().text()).toBe('Sending...')
    call.resolve({ success: true, creditsRemaining: 2, errorKey: null })
    await flushPromises()
    expect(wrapper.find('.sms-option .share-button').text()).toBe('SMS sent')
    expect(wrapper.find('.sms-option .share-button').classes()).toContain('done')
    expect(wrapper.find('.phone-input').exists()).toBe(false)
    expect(report.hasMessage.value).toBe(false)
  })

  it.each([
    [{ success: false, errorKey: 'TAVRIN_ERROR_API_INVALID_PHONE_NUMBER' }, 'TAVRIN_ERROR_API_INVALID_PHONE_NUMBER'],
    [{ success: false, errorKey: null }, 'errors.generic'],
    ['reject', 'errors.generic'],
  ])('a failed SMS (%j) reports %s and keeps the form open', async (reply, key) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await signIn(3)
    const wrapper = await withFile()
    await encrypted(wrapper)
    await wrapper.find('.sms-option .share-button').trigger('click')
    await wrapper.find('.phone-input').setValue('+33 6 12 34 56 78')
    await wrapper.find('.sms-option .send-button').trigger('click')
    const call = fake.next('send_sms')
    if (reply === 'reject') call.reject('bridge down')
    else call.resolve(reply)
    await flushPromises()
    expect(report.messageKey.value).toBe(key)
    expect(wrapper.find('.phone-input').element.value).toBe('+33 6 12 34 56 78')
    expect(wrapper.find('.sms-option .send-button').attributes('disabled')).toBeUndefined()
  })

  it('transfers the encrypted file to the trimmed address; one form open at a time, texts kept', async () => {
    await signIn(3)
    const wrapper = await withFile()
    await encrypted(wrapper)
    await wrapper.find('.transfer-option .share-button').trigger('click')
    const send = () => wrapper.find('.transfer-option .send-button')
    await wrapper.find('.email-input').setValue('bob.example.org')
    expect(send().attributes('disabled')).toBeDefined()
    await wrapper.find('.email-input').setValue('@')
    expect(send().attributes('disabled')).toBeUndefined()
    await wrapper.find('.email-input').setValue(' bob@example.org ')
    await wrapper.find('.sms-option .share-button').trigger('click')
    expect(wrapper.find('.email-input').exists()).toBe(false)
    await wrapper.find('.phone-input').setValue('0612')
    await wrapper.find('.transfer-option .share-button').trigger('click')
    expect(wrapper.find('.phone-input').exists()).toBe(false)
    expect(wrapper.find('.email-input').element.value.trim()).toBe('bob@example.org')
    await send().trigger('click')
    const call = fake.next('upload_file')
    expect(call.args).toEqual({
      filePath: '/home/u/docs/corvalen_report.cry',
      recipientEmail: 'bob@example.org',
      language: 'en',
    })
    call.resolve({ success: true, transferId: 't1', expiresAt: '2027-01-01T00:00:00Z', storageUsed: 10 })
    await flushPromises()
    expect(wrapper.find('.transfer-option .share-button').text()).toBe('File transferred')
    await wrapper.find('.sms-option .share-button').trigger('click')
    expect(wrapper.find('.phone-input').element.value).toBe('0612')
  })

  it('a certificate-mode result offers only the transfer', async () => {
    settings({ encryptionMode: 'CERTIFICATE', myIdSerialNumber: '01', myIdCommonName: 'Me' })
    await signIn(3)
    const wrapper = await withFile()
    await encrypted(wrapper, '')
    expect(wrapper.findAll('.share-option')).toHaveLength(1)
    expect(wrapper.find('.transfer-option').exists()).toBe(true)
  })

  it('a reply for an earlier result leaves the new result unsent', async () => {
    await signIn(3)
    const wrapper = await withFile()
    await encrypted(wrapper)
    await wrapper.find('.sms-option .share-button').trigger('click')
    await wrapper.find('.phone-input').setValue('+15551234567')
    await wrapper.find('.sms-option .send-button').trigger('click')
    const old = fake.next('send_sms')
    await wrapper.find('.reset-button').trigger('click')
    fake.drop(['/home/u/next.txt'])
    await flushPromises()
    await encrypted(wrapper, 'Second-pass123')
    await wrapper.find('.sms-option .share-button').trigger('click')
    await wrapper.find('.phone-input').setValue('+15550000000')
    await wrapper.find('.sms-option .send-button').trigger('click')
    old.resolve({ success: true, creditsRemaining: 1, errorKey: null })
    await flushPromises()
    const button = wrapper.find('.sms-option .share-button')
    expect(button.text()).toBe('Send password by SMS')
    expect(wrapper.find('.sms-option .send-button').text()).toBe('Sending...')
    expect(fake.calls('send_sms')).toHaveLength(2)
  })

  it.each([
    ['.sms-option', '.phone-input', '+33 6 12 34 56 78', 'send_sms'],
    ['.transfer-option', '.email-input', 'bob@example.org', 'upload_file'],
  ])('Enter in the %s field sends nothing; only its button does', async (option, field, typed, command) => {
    await signIn(3)
    const wrapper = await withFile()
    await encrypted(wrapper)
    await wrapper.find(`${option} .share-button`).trigger('click')
    const input = wrapper.find(field)
    await input.setValue(typed)
    for (const type of ['keydown', 'keypress', 'keyup']) await input.trigger(type, { key: 'Enter' })
    await flushPromises()
    expect(fake.calls(command)).toHaveLength(0)
    expect(wrapper.find(field).element.value).toBe(typed)
    await wrapper.find(`${option} .send-button`).trigger('click')
    expect(fake.calls(command)).toHaveLength(1)
  })

  // A failure is as late as a success: after the screen moved on to another
  // result (or none), it must not land on the message line.
  it.each([
    ['send_sms', 'resolve', '.sms-option', '.phone-input', '+15551234567'],
    ['send_sms', 'reject', '.sms-option', '.phone-input', '+15551234567'],
    ['upload_file', 'resolve', '.transfer-option', '.email-input', 'bob@example.org'],
    ['upload_file', 'reject', '.transfer-option', '.email-input', 'bob@example.org'],
  ])('a late %s failure (%s) of an earlier result is held back', async (command, how, option, field, typed) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await signIn(3)
    const wrapper = await withFile()
    await encrypted(wrapper)
    await wrapper.find(`${option} .share-button`).trigger('click')
    await wrapper.find(field).setValue(typed)
    await wrapper.find(`${option} .send-button`).trigger('click')
    const old = fake.next(command)
    await wrapper.find('.reset-button').trigger('click')
    fake.drop(['/home/u/next.txt'])
    await flushPromises()
    await encrypted(wrapper, 'Second-pass123', '/home/u/corvalen_next.cry')
    report.setInfo('encryption.success')
    if (how === 'reject') old.reject('bridge down')
    else old.resolve({ success: false, errorKey: 'TAVRIN_ERROR_API_INVALID_PHONE_NUMBER' })
    await flushPromises()
    expect(report.messageKey.value).toBe('encryption.success')
    expect(report.type.value).toBe('information')
    expect(wrapper.find(`${option} .share-button`).classes()).not.toContain('done')
    // The new result's own failure still shows.
    await wrapper.find(`${option} .share-button`).trigger('click')
    await wrapper.find(field).setValue(typed)
    await wrapper.find(`${option} .send-button`).trigger('click')
    fake.next(command).resolve({ success: false, errorKey: 'TAVRIN_ERROR_API_INVALID_PHONE_NUMBER' })
    await flushPromises()
    expect(report.messageKey.value).toBe('TAVRIN_ERROR_API_INVALID_PHONE_NUMBER')
  })

  it('a late failure after the screen was left is held back too', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await signIn(3)
    const wrapper = await withFile()
    await encrypted(wrapper)
    await wrapper.find('.transfer-option .share-button').trigger('click')
    await wrapper.find('.email-input').setValue('bob@example.org')
    await wrapper.find('.transfer-option .send-button').trigger('click')
    const old = fake.next('upload_file')
    wrapper.unmount()
    wrappers = []
    old.resolve({ success: false, errorKey: 'TAVRIN_ERROR_API_QUOTA' })
    await flushPromises()
    expect(report.hasMessage.value).toBe(false)
  })
})

describe('where the keyboard goes', () => {
  const IDENTITY = { myIdSerialNumber: '01', myIdCommonName: 'Me' }

  // Puts the keyboard on a control and presses it, as a keyboard user does.
  async function press(wrapper, css) {
    const control = wrapper.find(css)
    control.element.focus()
    await control.trigger('click')
    await flushPromises()
  }

  // The DOM tells the screen of its changes on a later task.
  async function expectFocusOn(wrapper, css) {
    await vi.waitFor(() => expect(document.activeElement).toBe(wrapper.find(css).element))
  }

  it.each([
    ['password mode', {}, '.encrypt-button'],
    ['certificate mode', { encryptionMode: 'CERTIFICATE' }, '.cert-select-btn'],
  ])('a file chosen in the dialog in %s hands it to the next step', async (_, values, css) => {
    settings(values)
    const wrapper = mountView()
    await flushPromises()
    fake.on('openDialog', '/home/u/docs/report.txt')
    fake.on('get_file_size', 10)
    await press(wrapper, '.select-button')
    await expectFocusOn(wrapper, css)
  })

  it('a recipient confirmed in the picker hands it to Encrypt, and its removal to the choice', async () => {
    settings({ encryptionMode: 'CERTIFICATE', ...IDENTITY })
    fake.on('list_certificates', { success: true, certificates: [RECIPIENT], errorKey: null })
    const wrapper = await withFile()
    await press(wrapper, '.cert-select-btn')
    const modal = wrapper.findComponent(CertificateSelectorModal)
    document.querySelector('.modal-actions .btn-primary').focus()
    modal.vm.$emit('select', RECIPIENT)
    modal.vm.$emit('close')
    await flushPromises()
    await expectFocusOn(wrapper, '.encrypt-button')
    await press(wrapper, '.cert-remove-btn')
    await expectFocusOn(wrapper, '.cert-select-btn')
  })

  it('a certificate-mode result hands it to the written file', async () => {
    settings({ encryptionMode: 'CERTIFICATE', ...IDENTITY })
    const wrapper = await withFile()
    wrapper.find('.encrypt-button').element.focus()
    await encrypted(wrapper, '')
    await expectFocusOn(wrapper, '.reveal-button')
  })

  const SHARES = [
    ['SMS', '.sms-option', '.phone-input', '06 12 34 56 78', 'send_sms'],
    ['transfer', '.transfer-option', '.email-input', 'bob@example.org', 'upload_file'],
  ]

  async function sending(option, input, value, command) {
    await signIn(3)
    const wrapper = await withFile()
    await encrypted(wrapper)
    await press(wrapper, `${option} .share-button`)
    await wrapper.find(input).setValue(value)
    await press(wrapper, `${option} .send-button`)
    return { wrapper, call: await fake.nextCall(command) }
  }

  it.each(SHARES)('a %s sent hands it to its option, now marked done', async (_, option, input, value, command) => {
    const { wrapper, call } = await sending(option, input, value, command)
    call.resolve({ success: true, creditsRemaining: 2, errorKey: null })
    await flushPromises()
    await expectFocusOn(wrapper, `${option} .share-button`)
  })

  it.each(SHARES.flatMap((share) => [
    [...share, (call) => call.resolve({ success: false, errorKey: 'TAVRIN_ERROR_API_NETWORK' })],
    [...share, (call) => call.reject('bridge down')],
  ]))(
    'a %s under way keeps it in the share section, and a failure gives it back to Send',
    async (_, option, input, value, command, fail) => {
      vi.spyOn(console, 'error').mockImplementation(() => {})
      const { wrapper, call } = await sending(option, input, value, command)
      // Send is disabled while it runs: the section holds the keyboard.
      await expectFocusOn(wrapper, '.share-section')
      fail(call)
      await flushPromises()
      await expectFocusOn(wrapper, `${option} .send-button`)
    },
  )
})
