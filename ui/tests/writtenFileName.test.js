import { afterEach, describe, expect, it } from 'vitest'
import { enableAutoUnmount, mount } from '@vue/test-utils'
import WrittenFileName from '../src/components/WrittenFileName.vue'
import { splitNameEnd } from '../src/utils/splitNameEnd.js'

enableAutoUnmount(afterEach)

const LONG = 'quarterly-figures-for-the-board-meeting-in-december'

describe('the end kept whole when a written name is cut', () => {
  it.each([
    // The counter a name beside an existing file gets, with the extension.
    [`${LONG}-1.pdf`, LONG, '-1.pdf'],
    [`corvalen_${LONG}-17.cry`, `corvalen_${LONG}`, '-17.cry'],
    [`${LONG}-1735689600123.txt`, LONG, '-1735689600123.txt'],
    [`${LONG}.tar-2.gz`, `${LONG}.ta`, 'r-2.gz'],
    // Without a counter: the extension, or at least the last few characters.
    [`${LONG}.ods`, LONG.slice(0, -2), 'er.ods'],
    [`${LONG}-draft`, LONG, '-draft'],
    ['notes-1.txt', 'notes', '-1.txt'],
    [`${LONG} (12).docx`, LONG, ' (12).docx'],
    ['a.b', '', 'a.b'],
    ['', '', ''],
    // An extension longer than any real one does not take the whole row.
    [`report.${'x'.repeat(40)}`, `report.${'x'.repeat(16)}`, 'x'.repeat(24)],
    // Never inside a character: accents written as two code points, emoji with joiners.
    [`${LONG}-e\u0301\u0301.pdf`, LONG, '-e\u0301\u0301.pdf'],
    [`${LONG}👩‍👩‍👧.txt`, LONG.slice(0, -1), 'r👩‍👩‍👧.txt'],
  ])('%j keeps %j before %j', (name, head, end) => {
    const parts = splitNameEnd(name)
    expect(parts.head + parts.end).toBe(name)
    expect(parts.end).toBe(end)
    expect(parts.head).toBe(head)
  })
})

describe('the written file name', () => {
  const mountName = (name) =>
    mount(
      {
        components: { WrittenFileName },
        props: ['name'],
        template: '<p><span id="out-label">Decrypted file</span><WrittenFileName :name="name" label-id="out-label" /></p>',
      },
      { props: { name }, attachTo: document.body },
    )

  it('is read whole under its label, from the keyboard too', () => {
    const w = mountName(`${LONG}-1.pdf`)
    const name = w.find('.output-name')
    // Drawn in two parts by the style sheet, which a screen reader does not get: it gets one text.
    const drawn = name.findAll('.name-head, .name-end')
    expect(drawn.map((part) => part.attributes('data-text')).join('')).toBe(`${LONG}-1.pdf`)
    expect(drawn.map((part) => part.text())).toEqual(['', ''])
    expect(name.find('.name-end').attributes('data-text')).toBe('-1.pdf')
    expect(name.text()).toBe(`${LONG}-1.pdf`)
    const named = name.attributes('aria-labelledby').split(' ').map((id) => document.getElementById(id).textContent)
    expect(named).toEqual(['Decrypted file', `${LONG}-1.pdf`])
    expect(name.attributes('title')).toBe(`${LONG}-1.pdf`)
    expect(name.attributes('tabindex')).toBe('0')
    expect(name.attributes('role')).toBe('textbox')
    expect(name.attributes('aria-readonly')).toBe('true')
    name.element.focus()
    expect(document.activeElement).toBe(name.element)
  })
})
