import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { enableAutoUnmount, flushPromises } from '@vue/test-utils'
import App from '../src/App.vue'
import { useAccount } from '../src/composables/useAccount.js'
import { useJobs } from '../src/composables/useJobs.js'
import { tellRestart } from '../src/composables/usePageRestart.js'
import { useReport } from '../src/composables/useReport.js'
import { KEPT_JOBS, fake } from './fakeNative.js'
import { mountPage } from './mountPage.js'
import { PROFILE, answerNoSession, answerSignIn, resetAccountStore, signInStore } from './accountFixtures.js'

const report = useReport()
const account = useAccount()
const jobs = useJobs()

const tabButton = (wrapper, label) => wrapper.findAll('.tab-button').find((b) => b.text() === label)
// What a reloaded page does at its start.
function takeBackAfterRestart(show) {
  tellRestart()
  return jobs.followKept(show)
}

// The service forgets the session once signed out, so the account screen's
// restore finds none.
function answerSignOut() {
  fake.on('logout', () => {
    answerNoSession()
    return { success: true, errorKey: null }
  })
}

const ENCRYPTED = { success: true, outputPath: '/home/ann/corvalen_a.cry', password: 'Kept-Pass-123', errorKey: null }

beforeEach(() => {
  vi.stubGlobal('fetch', vi.fn(async () => ({ ok: false, status: 404, json: async () => ({}) })))
})

afterEach(async () => {
  vi.unstubAllGlobals()
  // Results stay until left: each test leaves what it made.
  fake.on('leave_job_result', null)
  jobs.leaveAll()
  await resetAccountStore()
  jobs.leaveAll()
  jobs.screen.value = ''
})
enableAutoUnmount(afterEach)

// The frame signed in as ann, on the Encryption tab with a.txt chosen.
async function frameWithFile() {
  answerNoSession()
  await signInStore()
  fake.on('auto_login', { success: true, user: PROFILE, errorKey: null })
  fake.on('get_settings', { success: true, settings: { encryptionMode: 'PASSWORD' }, errorKey: null })
  fake.on('get_file_size', 2048)
  const wrapper = mountPage(App, { attachTo: document.body })
  await flushPromises()
  await tabButton(wrapper, 'Encryption').trigger('click')
  await flushPromises()
  fake.drop(['/home/ann/a.txt'])
  await flushPromises()
  return wrapper
}

async function encryptHeld(wrapper) {
  await wrapper.find('.encrypt-button').trigger('click')
  return fake.nextCall('encrypt_file')
}

describe('a job keeps its screen', () => {
  it('shows the running encryption after a tab round trip, refuses a second one, then shows the result', async () => {
    const wrapper = await frameWithFile()
    const call = await encryptHeld(wrapper)
    await tabButton(wrapper, 'Decryption').trigger('click')
    await tabButton(wrapper, 'Encryption').trigger('click')
    await flushPromises()
    expect(wrapper.find('.file-selector').exists()).toBe(false)
    expect(wrapper.find('.file-name-value').text()).toBe('a.txt')
    expect(wrapper.find('.progress-container').exists()).toBe(true)
    expect(wrapper.find('.encrypt-button').attributes('disabled')).toBeDefined()
    expect(wrapper.find('.reset-button').attributes('disabled')).toBeDefined()
    // A drop cannot start another job on the screen.
    fake.drop(['/home/ann/b.txt'])
    await flushPromises()
    expect(wrapper.find('.file-name-value').text()).toBe('a.txt')
    expect(fake.calls('encrypt_file')).toHaveLength(1)

    call.resolve(ENCRYPTED)
    await flushPromises()
    expect(wrapper.find('.password-value-compact').text()).toBe('Kept-Pass-123')
    expect(wrapper.find('.file-name-compact').text()).toBe('a.txt')
    // Encrypt another file: the old result does not come back.
    await wrapper.find('.reset-button').trigger('click')
    await flushPromises()
    expect(wrapper.find('.file-selector').exists()).toBe(true)
    expect(wrapper.find('.password-value-compact').exists()).toBe(false)
  })
})

describe('a job keeps its account', () => {
  it.each([
    ['while it runs', false],
    ['while its result waits for its screen', true],
  ])('asks before a sign-out %s; showing the result is the default and Escape stays', async (_, finished) => {
    const wrapper = await frameWithFile()
    const call = await encryptHeld(wrapper)
    await tabButton(wrapper, 'Account').trigger('click')
    await flushPromises()
    if (finished) {
      call.resolve(ENCRYPTED)
      await flushPromises()
    }
    await wrapper.find('.logout-btn').trigger('click')
    await flushPromises()
    const dialog = wrapper.find('.sign-out-dialog')
    expect(dialog.exists()).toBe(true)
    expect(dialog.attributes('role')).toBe('alertdialog')
    expect(document.activeElement).toBe(dialog.find('.show-result').element)
    expect(fake.calls('logout')).toHaveLength(0)

    document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await flushPromises()
    expect(wrapper.find('.sign-out-dialog').exists()).toBe(false)
    expect(account.isAuthenticated.value).toBe(true)

    await wrapper.find('.logout-btn').trigger('click')
    await flushPromises()
    await wrapper.find('.sign-out-dialog .show-result').trigger('click')
    await flushPromises()
    expect(wrapper.find('.tab-button.active').text()).toBe('Encryption')
    // The keyboard is on what was shown, not left on the sign-out button.
    const shown = finished ? '.copy-button-compact' : '.progress-container [role=progressbar]'
    expect(document.activeElement).toBe(wrapper.find(shown).element)
    if (!finished) {
      expect(wrapper.find('.progress-container').exists()).toBe(true)
      call.resolve(ENCRYPTED)
      await flushPromises()
    }
    expect(wrapper.find('.password-value-compact').text()).toBe('Kept-Pass-123')
    // Shown, the result is still there until left: the sign-out asks again,
    // and signing out anyway leaves it in the window too.
    answerSignOut()
    await wrapper.find('.logout-btn').trigger('click')
    await flushPromises()
    await wrapper.find('.sign-out-dialog .sign-out-anyway').trigger('click')
    await flushPromises()
    expect(fake.calls('leave_job_result').map((c) => c.args)).toEqual([{ kind: 'encryption', account: 'ann' }])
    expect(account.isAuthenticated.value).toBe(false)
  })

  it('signs out anyway on request: the late result and its message reach no one', async () => {
    const wrapper = await frameWithFile()
    const call = await encryptHeld(wrapper)
    await wrapper.find('.logout-btn').trigger('click')
    await flushPromises()
    answerSignOut()
    await wrapper.find('.sign-out-dialog .sign-out-anyway').trigger('click')
    await flushPromises()
    expect(account.isAuthenticated.value).toBe(false)

    answerSignIn({ ...PROFILE, username: 'bob', email: 'bob@example.org' })
    await account.login('bob@example.org', 'other')
    await flushPromises()
    await tabButton(wrapper, 'Encryption').trigger('click')
    await flushPromises()
    call.resolve(ENCRYPTED)
    await flushPromises()
    expect(wrapper.find('.file-selector').exists()).toBe(true)
    expect(wrapper.text()).not.toContain('Kept-Pass-123')
    expect(report.messageKey.value).not.toBe('encryption.success')
    expect(jobs.atStake.value).toEqual([])
  })

  it('keeps a decryption started signed out for whoever holds the page', async () => {
    fake.on('get_file_info', { encryptionMode: 'PASSWORD', fileName: 'a.txt' })
    const job = jobs.start('decryption', { filePath: '/d/a.cry', fileFolder: '/d' }, () => new Promise(() => {}))
    answerSignIn()
    await account.login('ann@example.org', 'pw')
    expect(jobs.jobOf('decryption')).toBe(job)
    fake.on('logout', { success: true, errorKey: null })
    await account.logout()
    expect(jobs.jobOf('decryption')).toBe(job)
    jobs.leaveAll()
  })

  it('keeps a result across a password change and gives it back to the same account only', async () => {
    const wrapper = await frameWithFile()
    const call = await encryptHeld(wrapper)
    fake.on('change_password', { success: true, errorKey: null })
    answerNoSession()
    await account.changePassword('old', 'new')
    await flushPromises()
    expect(account.isAuthenticated.value).toBe(false)
    expect(jobs.atStake.value).toEqual([])
    // The job ends while signed out: the page asks with no account and is given nothing of ann's.
    call.resolve(ENCRYPTED)
    const keptForAnn = {
      running: [],
      finished: [{ command: 'encrypt_file', filePath: '/home/ann/a.txt', owner: 'ann', ok: true, reply: ENCRYPTED }],
    }
    // The window's answer: what the account asked for may see.
    fake.on('take_kept_jobs', ({ account: asked }) => (asked === 'ann' ? keptForAnn : { running: [], finished: [] }))
    fake.emit(KEPT_JOBS, null)
    await flushPromises()
    expect(fake.calls('take_kept_jobs').at(-1).args).toEqual({ account: '' })
    expect(wrapper.text()).not.toContain('Kept-Pass-123')

    answerSignIn({ ...PROFILE, username: 'bob', email: 'bob@example.org' })
    await account.login('bob@example.org', 'pw')
    await flushPromises()
    expect(fake.calls('take_kept_jobs').at(-1).args).toEqual({ account: 'bob' })
    await tabButton(wrapper, 'Encryption').trigger('click')
    await flushPromises()
    expect(wrapper.text()).not.toContain('Kept-Pass-123')
    // A page handed another account's entry still shows nothing of it.
    fake.on('take_kept_jobs', keptForAnn)
    await jobs.takeKept()
    await flushPromises()
    expect(jobs.jobOf('encryption')).toBe(null)
    fake.on('take_kept_jobs', ({ account: asked }) => (asked === 'ann' ? keptForAnn : { running: [], finished: [] }))
    fake.on('logout', { success: true, errorKey: null })
    await account.logout()
    await flushPromises()

    answerSignIn()
    await account.login('ann@example.org', 'new')
    await flushPromises()
    expect(fake.calls('take_kept_jobs').at(-1).args).toEqual({ account: 'ann' })
    expect(wrapper.find('.tab-button.active').text()).toBe('Encryption')
    expect(wrapper.find('.password-value-compact').text()).toBe('Kept-Pass-123')
  })

  it('signs the page out when the session is found no longer valid, and keeps the result for the account', async () => {
    const wrapper = await frameWithFile()
    const call = await encryptHeld(wrapper)
    call.resolve(ENCRYPTED)
    await flushPromises()
    expect(wrapper.find('.password-value-compact').text()).toBe('Kept-Pass-123')
    fake.on('get_transfer_history', { success: false, transfers: [], storageUsed: null, errorKey: 'TAVRIN_ERROR_API_TOKEN_EXPIRED' })
    fake.on('take_kept_jobs', { running: [], finished: [] })
    await account.refreshTransferHistory()
    await flushPromises()
    expect(account.isAuthenticated.value).toBe(false)
    expect(report.messageKey.value).toBe('account.sessionEnded')
    expect(wrapper.find('.tab-button.active').text()).toBe('Account')
    expect(fake.calls('logout')).toHaveLength(0)
    expect(fake.calls('leave_job_result')).toHaveLength(0)
  })

  it('says each outcome on its own screen only', async () => {
    const wrapper = await frameWithFile()
    const call = await encryptHeld(wrapper)
    await tabButton(wrapper, 'Decryption').trigger('click')
    await flushPromises()
    report.setInfo('decryption.success')
    call.resolve(ENCRYPTED)
    await flushPromises()
    expect(report.messageKey.value).toBe('decryption.success')
    await tabButton(wrapper, 'Encryption').trigger('click')
    await flushPromises()
    expect(report.messageKey.value).toBe('encryption.success')
    expect(wrapper.find('.password-value-compact').text()).toBe('Kept-Pass-123')
  })

  it('draws a running job\'s status in the language shown now', async () => {
    const wrapper = await frameWithFile()
    await encryptHeld(wrapper)
    await flushPromises()
    const before = wrapper.find('.progress-container').text()
    wrapper.vm.$i18n.locale = 'de'
    await flushPromises()
    const after = wrapper.find('.progress-container').text()
    expect(after).not.toBe(before)
    expect(jobs.jobOf('encryption').status).toBe('encryption.progress.deriving')
  })
})

describe('after the window reloaded its page', () => {
  it('says so and hands a kept result to its screen, and a still running job once it ends', async () => {
    fake.config = { pageRestart: { final: false, reason: 'crash' } }
    await signInStore()
    fake.on('get_file_size', 2048)
    fake.on('get_file_info', { encryptionMode: 'PASSWORD', fileName: 'b.txt' })
    let kept = {
      running: [{ command: 'decrypt_file', filePath: '/d/b.txt.cry', owner: '' }],
      finished: [{ command: 'encrypt_file', filePath: '/home/ann/a.txt', owner: 'ann', ok: true, reply: ENCRYPTED }],
    }
    fake.on('take_kept_jobs', () => {
      // Listening comes before the first take.
      expect(fake.listenerCount(KEPT_JOBS)).toBe(1)
      return kept
    })
    const shown = []
    const done = takeBackAfterRestart((kind) => shown.push(kind))
    expect(report.messageKey.value).toBe('app.pageRestarted')
    await done
    await flushPromises()
    expect(fake.calls('take_kept_jobs').at(-1).args).toEqual({ account: 'ann' })
    const taken = jobs.jobOf('encryption')
    expect(taken.result).toEqual({ password: 'Kept-Pass-123', outputPath: '/home/ann/corvalen_a.cry' })
    expect(taken.file).toMatchObject({ fileName: 'a.txt', fileFolder: '/home/ann', fileSize: 2048 })
    expect(jobs.jobOf('decryption').running).toBe(true)
    expect(shown).toEqual(['decryption', 'encryption'])
    expect(report.messageKey.value).toBe('app.pageRestarted')
    // Taken again, the same result is not taken twice.
    kept = {
      running: [],
      finished: [
        kept.finished[0],
        { command: 'decrypt_file', filePath: '/d/b.txt.cry', owner: '', ok: true, reply: { success: true, outputPath: '/d/b.txt' } },
      ],
    }
    fake.emit(KEPT_JOBS, null)
    await flushPromises()
    expect(jobs.jobOf('encryption')).toBe(taken)
    expect(jobs.jobOf('decryption').result).toEqual({ outputPath: '/d/b.txt' })
    expect(report.messageKey.value).toBe('decryption.success')
  })

  it('shows a kept result only to the account that started it', async () => {
    fake.config = { pageRestart: { final: false } }
    await signInStore({ ...PROFILE, username: 'bob', email: 'bob@example.org' })
    fake.on('get_file_size', 1)
    fake.on('take_kept_jobs', {
      running: [],
      finished: [{ command: 'encrypt_file', filePath: '/home/ann/a.txt', owner: 'ann', ok: true, reply: ENCRYPTED }],
    })
    await takeBackAfterRestart()
    await flushPromises()
    expect(jobs.jobOf('encryption')).toBe(null)
    expect(jobs.atStake.value).toEqual([])
  })

  it('brings a kept job onto the screen already showing', async () => {
    const wrapper = await frameWithFile()
    fake.config = { pageRestart: { final: false } }
    fake.on('take_kept_jobs', {
      running: [],
      finished: [{ command: 'encrypt_file', filePath: '/home/ann/k.txt', owner: 'ann', ok: true, reply: ENCRYPTED }],
    })
    await takeBackAfterRestart()
    await flushPromises()
    // The screen had a file chosen but no job: the kept result takes its place.
    expect(wrapper.find('.password-value-compact').text()).toBe('Kept-Pass-123')
    expect(wrapper.find('.file-name-compact').text()).toBe('k.txt')
  })

  it.each([
    [{ final: true }, 'app.pageRestartedFinal'],
    [{ final: false }, 'app.pageRestarted'],
  ])('tells the reload %j on the message line', async (restart, key) => {
    fake.config = { pageRestart: restart }
    fake.on('take_kept_jobs', { running: [], finished: [] })
    await takeBackAfterRestart()
    expect(report.messageKey.value).toBe(key)
  })

  it('says nothing on an ordinary start', async () => {
    report.reset()
    fake.on('take_kept_jobs', { running: [], finished: [] })
    await takeBackAfterRestart()
    expect(report.hasMessage.value).toBe(false)
  })

  it('reports a kept failure in the screen\'s words', async () => {
    fake.config = { pageRestart: { final: false } }
    fake.on('take_kept_jobs', {
      running: [],
      finished: [{ command: 'encrypt_file', filePath: '/a.txt', ok: false, reply: 'Command encrypt_file failed' }],
    })
    await takeBackAfterRestart()
    expect(report.messageKey.value).toBe('encryptionFailed')
    expect(jobs.jobOf('encryption')).toBe(null)
  })
})
