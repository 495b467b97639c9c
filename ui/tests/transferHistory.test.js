import { afterEach, describe, expect, it, vi } from 'vitest'
import { enableAutoUnmount, flushPromises } from '@vue/test-utils'
import { h } from 'vue'
import AccountProfile from '../src/components/AccountProfile.vue'
import ReportSection from '../src/components/ReportSection.vue'
import TransferHistory from '../src/components/TransferHistory.vue'
import { useAccount } from '../src/composables/useAccount.js'
import { useReport } from '../src/composables/useReport.js'
import { fake } from './fakeNative.js'
import { mountPage } from './mountPage.js'
import { i18n, reportedText, SUPPORTED_LOCALES } from '../src/i18n/index.js'
import { PROFILE, answerSignIn, resetAccountStore, signInStore, transfer } from './accountFixtures.js'

afterEach(resetAccountStore)
enableAutoUnmount(afterEach)

const DELETED = { success: true, storageUsed: 10, errorKey: null }

async function mountWith(transfers) {
  await signInStore(PROFILE, transfers)
  return mountPage(TransferHistory, { attachTo: document.body })
}

describe('transfer list', () => {
  it('shows the empty line, also while a reload runs', async () => {
    const w = await mountWith([])
    expect(w.find('.empty-text').text()).toBe('No transfers')
    fake.off('get_transfer_history')
    await w.find('.refresh-button').trigger('click')
    expect(w.find('.refresh-button').attributes('disabled')).toBeDefined()
    expect(w.find('.refresh-button span').classes()).toContain('spinning')
    expect(w.find('.empty-text').exists()).toBe(true)
    fake.next('get_transfer_history').resolve({ success: true, transfers: [transfer('a')], storageUsed: null })
    await flushPromises()
    expect(w.find('.refresh-button').attributes('disabled')).toBeUndefined()
    expect(w.findAll('.transfer-row')).toHaveLength(1)
  })

  it.each([
    ['available', '⏳', 'status-available', true],
    ['downloaded', '✓', 'status-downloaded', true],
    ['downloadedAndDeleted', '✓', 'status-inactive', false],
    ['expired', '⚠', 'status-expired', true],
    ['expiredAndDeleted', '⚠', 'status-inactive', false],
    ['deleted', 'X', 'status-inactive', false],
    ['Available', '?', 'status-inactive', false],
    ['constructor', '?', 'status-inactive', false],
  ])('draws the status %s as %s (%s), present: %s', async (status, sign, cls, present) => {
    const w = await mountWith([transfer('t', status)])
    const row = w.find('.transfer-row')
    expect(row.find('.status-icon').attributes('data-sign')).toBe(sign)
    expect(row.find('.status-icon').classes()).toContain(cls)
    expect(row.classes('inactive')).toBe(!present)
    expect(row.find('.delete-button').exists()).toBe(present)
    expect(row.find('.delete-cell').exists()).toBe(true)
  })

  // The signs alone tell "downloaded" from "downloaded and deleted" only by
  // colour: each state has its name in words, for screen readers and as the
  // sign's tooltip, and no two states share one.
  it.each(SUPPORTED_LOCALES)('names every state in words in %s', async (locale) => {
    const statuses = ['available', 'downloaded', 'downloadedAndDeleted', 'expired', 'expiredAndDeleted', 'deleted', 'x']
    await signInStore(PROFILE, statuses.map((s) => transfer(s, s)))
    const w = mountPage(TransferHistory, { locale })
    const rows = w.findAll('.transfer-row')
    const names = rows.map((r) => r.find('.status-name').text())
    expect(new Set(names).size).toBe(statuses.length)
    for (const [i, row] of rows.entries()) {
      expect(names[i], statuses[i]).not.toBe('')
      expect(row.find('.status-icon').attributes('title')).toBe(names[i])
      expect(row.find('.status-icon').text()).toBe('')
    }
    expect(names[1]).toBe(i18n.global.t('account.transfers.status.downloaded', {}, { locale }))
    expect(names[6]).toBe(i18n.global.t('account.transfers.status.unknown', {}, { locale }))
  })

  it.each(SUPPORTED_LOCALES)('names the file and its recipient on each delete button in %s', async (locale) => {
    await signInStore(PROFILE, [
      transfer('a', 'available', { originalFilename: 'report.pdf', recipientEmail: 'bob@example.com' }),
      transfer('b', 'expired', { originalFilename: 'report.pdf', recipientEmail: 'carol@example.com' }),
      transfer('c', 'downloaded', { originalFilename: '' }),
    ])
    const w = mountPage(TransferHistory, { locale })
    const labels = w.findAll('.delete-button').map((b) => b.attributes('aria-label'))
    expect(labels[0]).toContain('report.pdf')
    expect(labels[0]).toContain('bob@example.com')
    expect(labels[1]).toContain('carol@example.com')
    expect(labels[2]).toContain('c@example.org')
    expect(new Set(labels).size).toBe(3)
    expect(labels).not.toContain(i18n.global.t('account.transfers.delete', {}, { locale }))
    expect(w.findAll('.delete-button').map((b) => b.attributes('title'))).toEqual(labels)
    if (locale === 'en') expect(labels[0]).toBe('Delete report.pdf sent to bob@example.com, Waiting for download')
  })

  it.each(SUPPORTED_LOCALES)('keeps each delete button name its own when file and recipient repeat, in %s', async (locale) => {
    const same = { originalFilename: 'report.pdf', recipientEmail: 'bob@example.com' }
    await signInStore(PROFILE, [
      transfer('a', 'downloaded', same),
      transfer('b', 'expired', same),
      transfer('c', 'expired', same),
      // No button: it neither gets a name nor numbers the others.
      transfer('d', 'downloadedAndDeleted', same),
      transfer('e', 'available', { ...same, recipientEmail: 'carol@example.com' }),
    ])
    const w = mountPage(TransferHistory, { locale })
    const labels = w.findAll('.delete-button').map((b) => b.attributes('aria-label'))
    expect(labels).toHaveLength(4)
    expect(new Set(labels).size).toBe(4)
    const state = (key) => i18n.global.t(`account.transfers.status.${key}`, {}, { locale })
    expect(labels[0]).toContain(state('downloaded'))
    expect(labels[1]).toContain(state('expired'))
    expect(labels[1].endsWith(' (1)') && labels[2].endsWith(' (2)')).toBe(true)
    expect(labels[3].endsWith(')')).toBe(false)
    if (locale === 'en') {
      expect(labels.slice(0, 3)).toEqual([
        'Delete report.pdf sent to bob@example.com, Downloaded',
        'Delete report.pdf sent to bob@example.com, Expired (1)',
        'Delete report.pdf sent to bob@example.com, Expired (2)',
      ])
    }
  })

  it('shows "?" for a missing file name', async () => {
    const w = await mountWith([transfer('t', 'available', { originalFilename: '' })])
    expect(w.find('.filename').text()).toBe('?')
    expect(w.find('.recipient').text()).toBe('t@example.org')
  })
})

describe('a history that cannot be read', () => {
  // The profile with its list, and the page's message line.
  const ProfilePage = { render: () => [h(ReportSection), h(AccountProfile)] }
  const INVALID = 'TAVRIN_ERROR_API_INVALID_RESPONSE'
  const NETWORK = 'TAVRIN_ERROR_API_NETWORK'
  const failures = [
    ['an unreadable reply', () => fake.on('get_transfer_history', { success: false, transfers: [], storageUsed: null, errorKey: INVALID }), INVALID],
    ['a network failure', () => fake.on('get_transfer_history', { success: false, transfers: [], storageUsed: null, errorKey: NETWORK }), NETWORK],
    ['a refused call', () => fake.onReject('get_transfer_history', 'gone'), NETWORK],
  ]

  it.each(failures)('after %s is no empty list and says why', async (_, fail, key) => {
    answerSignIn(PROFILE, [])
    fail()
    await useAccount().login(PROFILE.email, 'pw')
    const w = mountPage(ProfilePage)
    await flushPromises()
    expect(w.find('.empty-state').exists()).toBe(false)
    expect(w.find('.transfer-row').exists()).toBe(false)
    expect(w.find('.profile-files').text()).toBe('-')
    expect(useReport().messageKey.value).toBe(key)
    expect(w.find('.report-message').text()).toBe(i18n.global.t(`errors.${key}`))

    // Read at last: the list and its count.
    useReport().reset()
    fake.on('get_transfer_history', { success: true, transfers: [transfer('a')], storageUsed: null, errorKey: null })
    await w.find('.refresh-button').trigger('click')
    await flushPromises()
    expect(w.findAll('.transfer-row')).toHaveLength(1)
    expect(w.find('.profile-files').text()).toBe('1 / 3')
    expect(useReport().hasMessage.value).toBe(false)

    // Failing again keeps the last list it had.
    fail()
    await w.find('.refresh-button').trigger('click')
    await flushPromises()
    expect(w.findAll('.transfer-row')).toHaveLength(1)
    expect(w.find('.profile-files').text()).toBe('1 / 3')
    expect(useReport().messageKey.value).toBe(key)
  })

  it('shows no list of an earlier session', async () => {
    await signInStore(PROFILE, [transfer('a')])
    // A password change ends the session but keeps its list in the store.
    fake.on('change_password', { success: true, errorKey: null })
    fake.on('clear_stored_credentials', { success: true, errorKey: null })
    await useAccount().changePassword('old', 'new')
    expect(useAccount().fileTransfers.value).toHaveLength(1)
    answerSignIn({ ...PROFILE, email: 'bob@example.org' }, [])
    fake.on('get_transfer_history', { success: false, transfers: [], storageUsed: null, errorKey: INVALID })
    await useAccount().login('bob@example.org', 'pw')
    const w = mountPage(ProfilePage)
    expect(w.find('.transfer-row').exists()).toBe(false)
    expect(w.find('.empty-state').exists()).toBe(false)
    expect(w.find('.profile-files').text()).toBe('-')
  })
})

describe('deleting a transfer', () => {
  it('asks first, then removes the row without a reload', async () => {
    const w = await mountWith([transfer('a'), transfer('b')])
    await w.find('.delete-button').trigger('click')
    expect(w.find('.confirm-dialog').text()).toContain('Delete file?')
    expect(document.activeElement).toBe(w.find('.confirm-cancel').element)
    expect(fake.calls('delete_transfer')).toHaveLength(0)
    const before = fake.calls('get_transfer_history').length
    await w.find('.confirm-delete').trigger('click')
    const call = fake.next('delete_transfer')
    expect(call.args).toEqual({ transferId: 'a' })
    // A second press while it runs sends nothing more.
    await w.find('.confirm-delete').trigger('click')
    expect(fake.calls('delete_transfer')).toHaveLength(1)
    expect(w.find('.confirm-overlay').exists()).toBe(true)
    call.resolve(DELETED)
    await flushPromises()
    expect(w.find('.confirm-overlay').exists()).toBe(false)
    expect(w.findAll('.recipient').map((r) => r.text())).toEqual(['b@example.org'])
    expect(useAccount().storageUsed.value).toBe(10)
    expect(fake.calls('get_transfer_history')).toHaveLength(before)
  })

  const refused = (errorKey) => ({ success: false, storageUsed: null, errorKey })
  // Each failure says its own reason: a transfer already gone is not "still
  // stored", and an ended session asks to sign in again.
  it.each([
    ['gone already, dialog open', refused('TAVRIN_ERROR_API_TRANSFER_NOT_FOUND'), false, 'Transfer not found'],
    ['server error', refused('TAVRIN_ERROR_API_UNKNOWN'), false, 'Unknown server error'],
    ['a reply without a reason', refused(null), true, 'The file could not be deleted. Try again.'],
    ['bridge down after Escape', 'reject', true, 'Network error. Check your connection.'],
  ])('a failed deletion (%s) keeps the row and says why on the message line', async (_, reply, escape, text) => {
    const w = await mountWith([transfer('a')])
    await w.find('.delete-button').trigger('click')
    await w.find('.confirm-delete').trigger('click')
    const call = fake.next('delete_transfer')
    if (escape) await w.find('.confirm-cancel').trigger('keydown', { key: 'Escape' })
    expect(w.find('.confirm-overlay').exists()).toBe(!escape)
    expect(useReport().hasMessage.value).toBe(false)
    if (reply === 'reject') call.reject('bridge down')
    else call.resolve(reply)
    await flushPromises()
    expect(w.find('.confirm-overlay').exists()).toBe(false)
    expect(w.findAll('.transfer-row')).toHaveLength(1)
    expect(useReport().type.value).toBe('error')
    expect(reportedText(useReport().messageKey.value, useReport().messageValues.value)).toBe(text)
  })

  it('a deletion refused because the session ended signs the page out and says so', async () => {
    const w = await mountWith([transfer('a')])
    await w.find('.delete-button').trigger('click')
    await w.find('.confirm-delete').trigger('click')
    const call = fake.next('delete_transfer')
    await w.find('.confirm-cancel').trigger('keydown', { key: 'Escape' })
    call.resolve(refused('TAVRIN_ERROR_API_TOKEN_EXPIRED'))
    await flushPromises()
    expect(useAccount().isAuthenticated.value).toBe(false)
    expect(fake.calls('logout')).toHaveLength(0)
    expect(useReport().type.value).toBe('error')
    expect(reportedText(useReport().messageKey.value, useReport().messageValues.value)).toBe(
      'You are no longer signed in. Please sign in again; your results are kept.',
    )
  })

  it('a deletion that fails after a sign-out says nothing to the next session', async () => {
    const w = await mountWith([transfer('a')])
    await w.find('.delete-button').trigger('click')
    await w.find('.confirm-delete').trigger('click')
    const call = fake.next('delete_transfer')
    fake.on('logout', { success: true, errorKey: null })
    await useAccount().logout()
    useReport().reset()
    call.resolve({ success: false, storageUsed: null, errorKey: 'TAVRIN_ERROR_API_UNKNOWN' })
    await flushPromises()
    expect(useReport().hasMessage.value).toBe(false)
  })

  it.each([
    ['the backdrop', '.confirm-overlay', false],
    ['the cancel button', '.confirm-cancel', false],
    ['the box itself', '.confirm-dialog', true],
    ['the message', '.confirm-message', true],
  ])('a press on %s leaves the dialog open: %s', async (_, target, open) => {
    const w = await mountWith([transfer('a')])
    await w.find('.delete-button').trigger('click')
    await w.find(target).trigger('click')
    expect(w.find('.confirm-overlay').exists()).toBe(open)
    expect(fake.calls('delete_transfer')).toHaveLength(0)
  })

  it.each([
    ['the row that takes its place', ['a', 'b', 'c'], 0, (w) => w.findAll('.delete-button')[0]],
    ['the row above, for the last row', ['a', 'b', 'c'], 2, (w) => w.findAll('.delete-button')[1]],
    ['the refresh button, for the only row', ['a'], 0, (w) => w.find('.refresh-button')],
  ])('a confirmed deletion hands the keyboard to %s', async (_, ids, index, next) => {
    const w = await mountWith(ids.map((id) => transfer(id)))
    const bin = w.findAll('.delete-button')[index]
    bin.element.focus()
    await bin.trigger('click')
    w.find('.confirm-delete').element.focus()
    await w.find('.confirm-delete').trigger('click')
    fake.next('delete_transfer').resolve(DELETED)
    await flushPromises()
    expect(w.findAll('.transfer-row')).toHaveLength(ids.length - 1)
    await vi.waitFor(() => expect(document.activeElement).toBe(next(w).element))
  })

  it('closes on Escape and gives the focus back', async () => {
    const w = await mountWith([transfer('a')])
    const button = w.find('.delete-button')
    button.element.focus()
    await button.trigger('click')
    await w.find('.confirm-cancel').trigger('keydown', { key: 'Escape' })
    expect(w.find('.confirm-overlay').exists()).toBe(false)
    expect(document.activeElement).toBe(button.element)
  })

  it('does not close a dialog opened for another row when an earlier deletion ends', async () => {
    const w = await mountWith([transfer('a'), transfer('b')])
    await w.findAll('.delete-button')[0].trigger('click')
    await w.find('.confirm-delete').trigger('click')
    const first = fake.next('delete_transfer')
    await w.find('.confirm-cancel').trigger('click')
    await w.findAll('.delete-button')[1].trigger('click')
    first.resolve(DELETED)
    await flushPromises()
    expect(w.find('.confirm-overlay').exists()).toBe(true)
    expect(w.findAll('.transfer-row')).toHaveLength(1)
    await w.find('.confirm-delete').trigger('click')
    expect(fake.next('delete_transfer').args).toEqual({ transferId: 'b' })
  })
})
