import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { SPEAK_DELAY_MS } from '../src/composables/useAnnouncement.js'
import { useReport } from '../src/composables/useReport.js'
import ReportSection from '../src/components/ReportSection.vue'
import { mountPage } from './mountPage.js'

// The engine speaks an outcome only as a new alert that takes the keyboard;
// the keyboard then goes back to where the user was.
const report = useReport()

function key(target, name, init = {}) {
  const event = new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true, ...init })
  target.dispatchEvent(event)
  return event
}

describe('a spoken message', () => {
  let field
  let wrapper
  beforeEach(() => {
    vi.useFakeTimers()
    field = document.createElement('input')
    document.body.append(field)
    wrapper = mountPage(ReportSection, { attachTo: document.body })
    field.focus()
  })
  afterEach(() => {
    report.reset()
    wrapper.unmount()
    field.remove()
    vi.useRealTimers()
  })

  async function shown(keyName) {
    report.setError(keyName)
    await nextTick()
    return wrapper.find('.report-message').element
  }

  it('takes the keyboard a moment after it appears, as an alert named by its own text', async () => {
    const line = await shown('TAVRIN_ERROR_INVALID_PASSWORD')
    expect(line.getAttribute('role')).toBe('alert')
    expect(line.getAttribute('aria-labelledby')).toBe(line.id)
    expect(document.activeElement).toBe(field)
    vi.advanceTimersByTime(SPEAK_DELAY_MS)
    expect(document.activeElement).toBe(line)
  })

  it('gives the keyboard back on Tab and to the field for typing', async () => {
    const line = await shown('TAVRIN_ERROR_INVALID_PASSWORD')
    vi.advanceTimersByTime(SPEAK_DELAY_MS)
    expect(key(line, 'Tab').defaultPrevented).toBe(true)
    expect(document.activeElement).toBe(field)
    line.focus()
    expect(key(line, 'a').defaultPrevented).toBe(false)
    expect(document.activeElement).toBe(field)
  })

  it('is a new element for the same outcome again, and one replaced hands the keyboard back', async () => {
    const first = await shown('TAVRIN_ERROR_INVALID_PASSWORD')
    vi.advanceTimersByTime(SPEAK_DELAY_MS)
    const second = await shown('TAVRIN_ERROR_INVALID_PASSWORD')
    expect(second).not.toBe(first)
    expect(document.activeElement).toBe(field)
    vi.advanceTimersByTime(SPEAK_DELAY_MS)
    expect(document.activeElement).toBe(second)
    report.reset()
    await nextTick()
    expect(document.activeElement).toBe(field)
  })

  it.each([
    ['falls back to the shown tab', false],
    ['is left to the region that keeps the keyboard', true],
  ])('cleared when what had the keyboard is gone, the keyboard %s', async (_, kept) => {
    wrapper.unmount()
    const tab = document.createElement('button')
    tab.setAttribute('role', 'tab')
    tab.setAttribute('aria-selected', 'true')
    const region = document.createElement('div')
    if (kept) region.setAttribute('data-focus-keeper', '')
    document.body.append(tab, region)
    wrapper = mountPage(ReportSection, { attachTo: region })
    field.focus()
    const line = await shown('TAVRIN_ERROR_INVALID_PASSWORD')
    vi.advanceTimersByTime(SPEAK_DELAY_MS)
    expect(document.activeElement).toBe(line)
    field.disabled = true
    report.reset()
    await nextTick()
    expect(document.activeElement === tab).toBe(!kept)
    tab.remove()
    region.remove()
  })
})
