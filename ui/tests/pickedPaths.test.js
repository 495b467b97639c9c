import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import FileSelector from '../src/components/FileSelector.vue'
import ReportSection from '../src/components/ReportSection.vue'
import { useReport } from '../src/composables/useReport.js'
import { chooseFiles } from '../src/composables/pickedPaths.js'
import { i18n } from '../src/i18n/index.js'
import { DRAG_DROP, fake } from './fakeNative.js'
import { mountPage } from './mountPage.js'

// The window refuses a chosen or dropped file whose name is not UTF-8 and
// hands over its shown form (other bytes as "\xNN"): a command given the
// name the page can write would look for another file.
const SHOWN = '/home/u/caf\\xE9.cry'

afterEach(() => {
  useReport().reset()
  i18n.global.locale.value = 'en'
})

async function mounted() {
  const selector = mountPage(FileSelector)
  const line = mountPage(ReportSection)
  await flushPromises()
  return { selector, line }
}

describe('paths the window refuses', () => {
  it('a dialog choice that is refused selects nothing and the message line names it', async () => {
    const { selector, line } = await mounted()
    fake.on('openDialog', { paths: null, refused: [SHOWN] })
    await selector.find('button.select-button').trigger('click')
    await flushPromises()
    expect(selector.emitted('fileSelected')).toBeUndefined()
    expect(line.find('.report-message').text()).toBe(
      `Files whose names are not valid UTF-8 cannot be opened: ${SHOWN}. Rename them and try again.`,
    )
    // The line follows the language, the name stays as shown.
    i18n.global.locale.value = 'de'
    await flushPromises()
    expect(line.find('.report-message').text()).toContain(SHOWN)
    expect(line.find('.report-message').text()).toMatch(/^Dateien, deren Namen/)
  })

  it('a drop hands on the usable paths and names the refused ones', async () => {
    const { selector, line } = await mounted()
    fake.emit(DRAG_DROP, { paths: ['/home/u/ok.cry'], refused: [SHOWN, '/home/u/\\xFF'], position: { x: 0, y: 0 } })
    await flushPromises()
    expect(selector.emitted('fileSelected')).toEqual([['/home/u/ok.cry']])
    expect(line.find('.report-message').text()).toContain(`${SHOWN}, /home/u/\\xFF`)
  })

  it('a drop of refused names only selects nothing', async () => {
    const { selector, line } = await mounted()
    fake.emit(DRAG_DROP, { paths: [], refused: [SHOWN], position: { x: 0, y: 0 } })
    await flushPromises()
    expect(selector.emitted('fileSelected')).toBeUndefined()
    expect(line.find('.report-message').text()).toContain(SHOWN)
  })

  it.each([
    ['/home/u/a.cry', '/home/u/a.cry'],
    [['/home/u/a.cry', '/home/u/b.cry'], ['/home/u/a.cry', '/home/u/b.cry']],
    [null, null],
    [{ paths: ['/home/u/a.cry'], refused: [SHOWN] }, ['/home/u/a.cry']],
    [{ paths: null, refused: [SHOWN] }, null],
  ])('the dialog answer %j gives %j to the page', async (answer, usable) => {
    fake.on('openDialog', answer)
    expect(await chooseFiles({ multiple: Array.isArray(usable) })).toEqual(usable)
    expect(useReport().hasMessage.value).toBe(answer !== null && typeof answer === 'object' && 'refused' in answer)
  })

  it('a message whose name holds braces or "@" shows them as given', async () => {
    const { line } = await mounted()
    fake.on('openDialog', { paths: null, refused: ["/x/{name}@'|\\xFF"] })
    await chooseFiles({})
    await flushPromises()
    expect(line.find('.report-message').text()).toContain("/x/{name}@'|\\xFF")
  })
})
