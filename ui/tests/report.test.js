import { afterEach, describe, expect, it } from 'vitest'
import { nextTick } from 'vue'
import { i18n } from '../src/i18n/index.js'
import { REPORT_EMPTY_TEXT, useReport } from '../src/composables/useReport.js'
import ReportSection from '../src/components/ReportSection.vue'
import { mountPage } from './mountPage.js'

const report = useReport()
afterEach(() => report.reset())

describe('useReport', () => {
  it('starts empty and hidden', () => {
    expect(report.messageKey.value).toBe(REPORT_EMPTY_TEXT)
    expect(report.type.value).toBe('none')
    expect(report.hasMessage.value).toBe(false)
  })

  it.each([
    ['setInfo', 'information', '#2a7030'],
    ['setAlert', 'alert', '#e65100'],
    ['setError', 'error', '#c62828'],
  ])('%s sets the level %s in %s', (action, level, color) => {
    report[action]('encryption.success')
    expect(report.messageKey.value).toBe('encryption.success')
    expect(report.type.value).toBe(level)
    expect(report.hasMessage.value).toBe(true)
    expect(report.messageColor.value).toBe(color)
  })

  it('hides the line for the level none but keeps the key; an unknown level is neutral', () => {
    report.setMessage('failedToRead', 'none')
    expect(report.hasMessage.value).toBe(false)
    expect(report.messageKey.value).toBe('failedToRead')
    report.setMessage('failedToRead', 'notice')
    expect(report.hasMessage.value).toBe(true)
    expect(report.messageColor.value).toBe('rgba(255, 255, 255, 0.7)')
  })

  it('is one store for every caller; reset empties it', () => {
    useReport().setError('generic')
    expect(report.messageKey.value).toBe('generic')
    report.reset()
    expect(useReport().messageKey.value).toBe(REPORT_EMPTY_TEXT)
    expect(useReport().hasMessage.value).toBe(false)
  })
})

describe('ReportSection', () => {
  it('draws nothing while there is no message', () => {
    const wrapper = mountPage(ReportSection)
    expect(wrapper.find('.report-banner').exists()).toBe(false)
    expect(wrapper.text()).not.toContain(REPORT_EMPTY_TEXT)
  })

  it.each([
    ['encryptionFailed', 'Encryption failed'],
    ['TAVRIN_ERROR_API_NETWORK', 'Network error. Check your connection.'],
    ['TAVRIN_ERROR_API_TOKEN_EXPIRED', 'Session expired. Please log in again.'],
    ['TAVRIN_ERROR_IO', 'I/O error'],
    ['writeFailed', 'Failed to write output file'],
    ['encryption.success', 'File encrypted successfully'],
    ['account.forgot.codeSent', 'Code sent! Check your email.'],
    ['errors.generic', 'An error occurred'],
    ['errors', 'errors'],
    ['no.such.message', 'no.such.message'],
    ['{count} @ | <b>x</b>', '{count} @ | <b>x</b>'],
  ])('shows %s as "%s"', async (key, text) => {
    const wrapper = mountPage(ReportSection)
    report.setError(key)
    await nextTick()
    expect(wrapper.find('.report-message').text()).toBe(text)
    expect(wrapper.find('.report-message b').exists()).toBe(false)
  })

  it('colours the text by level between the two hands', async () => {
    const wrapper = mountPage(ReportSection)
    report.setInfo('decryption.success')
    await nextTick()
    // The hands are drawn by the style sheet, out of the text a screen reader gets.
    expect(wrapper.find('.report-banner').text()).toBe(wrapper.find('.report-message').text())
    expect(wrapper.find('.report-message').element.style.color).toMatch(/^(#2a7030|rgb\(42, 112, 48\))$/)
    report.setAlert('decryption.success')
    await nextTick()
    expect(wrapper.find('.report-message').element.style.color).toMatch(/^(#e65100|rgb\(230, 81, 0\))$/)
  })

  it('redraws a shown message in a new language and falls back to English', async () => {
    const wrapper = mountPage(ReportSection, { locale: 'fr' })
    report.setError('decryptionFailed')
    await nextTick()
    const french = wrapper.find('.report-message').text()
    expect(french).not.toBe('Decryption failed')
    i18n.global.locale.value = 'en'
    await nextTick()
    expect(wrapper.find('.report-message').text()).toBe('Decryption failed')

    // A table without the message: the English text stands in.
    i18n.global.setLocaleMessage('xx', { errors: {} })
    i18n.global.locale.value = 'xx'
    await nextTick()
    expect(wrapper.find('.report-message').text()).toBe('Decryption failed')
    report.setInfo('encryption.success')
    await nextTick()
    expect(wrapper.find('.report-message').text()).toBe('File encrypted successfully')
    i18n.global.locale.value = 'en'
  })
})
