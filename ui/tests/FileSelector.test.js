import { describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import FileSelector from '../src/components/FileSelector.vue'
import { DRAG_DROP, DRAG_ENTER, DRAG_LEAVE, DRAG_OVER, fake } from './fakeNative.js'
import { mountPage } from './mountPage.js'

async function mounted() {
  const wrapper = mountPage(FileSelector)
  await flushPromises()
  return wrapper
}

describe('FileSelector', () => {
  it('shows its texts and subscribes to the window events one after another', async () => {
    fake.off('listen')
    const wrapper = mountPage(FileSelector)
    await flushPromises()
    expect(fake.calls('listen').map((c) => c.args.event)).toEqual([DRAG_DROP])
    fake.next('listen').resolve()
    await flushPromises()
    fake.next('listen').resolve()
    await flushPromises()
    fake.next('listen').resolve()
    await flushPromises()
    fake.next('listen').resolve()
    await flushPromises()
    expect(fake.calls('listen').map((c) => c.args.event)).toEqual([DRAG_DROP, DRAG_OVER, DRAG_LEAVE, DRAG_ENTER])
    expect(wrapper.find('.file-selector-title').text()).toBe('Drag and drop a file here')
    expect(wrapper.find('.file-selector-subtitle').text()).toBe('or')
    expect(wrapper.find('button.select-button').text()).toBe('Browse files')
    expect(wrapper.find('.file-selector-hint').text()).toBe('Supported formats: .cry, .zip')
  })

  it.each([
    [['/home/u/a.cry', '/home/u/b.zip', '/home/u/c.cry'], '/home/u/a.cry'],
    [['/home/u/notes.txt'], '/home/u/notes.txt'],
    [['/home/u/folder'], '/home/u/folder'],
    [[' /odd path/x.cry '], ' /odd path/x.cry '],
  ])('a drop of %j emits %s once, unchanged', async (paths, first) => {
    const wrapper = await mounted()
    fake.dragOver()
    await wrapper.vm.$nextTick()
    fake.drop(paths)
    await wrapper.vm.$nextTick()
    expect(wrapper.emitted('fileSelected')).toEqual([[first]])
    expect(wrapper.find('.file-selector').classes()).not.toContain('dragging')
  })

  it('lights up while something is dragged over the window and not after it leaves', async () => {
    const wrapper = await mounted()
    const zone = () => wrapper.find('.file-selector').classes()
    fake.dragEnter(['/x.cry'])
    await wrapper.vm.$nextTick()
    expect(zone()).toContain('dragging')
    fake.dragLeave()
    await wrapper.vm.$nextTick()
    expect(zone()).not.toContain('dragging')
    fake.dragOver()
    await wrapper.vm.$nextTick()
    expect(zone()).toContain('dragging')
    fake.drop([])
    await wrapper.vm.$nextTick()
    expect(zone()).not.toContain('dragging')
    expect(wrapper.emitted('fileSelected')).toBeUndefined()
  })

  it('opens the dialog filtered to .cry and .zip and emits the chosen path', async () => {
    const wrapper = await mounted()
    await wrapper.find('button.select-button').trigger('click')
    const call = fake.next('openDialog')
    expect(call.args).toEqual({ multiple: false, filters: [{ name: 'Tavrin Files', extensions: ['cry', 'zip'] }] })
    call.resolve('/home/u/doc.cry')
    await flushPromises()
    expect(wrapper.emitted('fileSelected')).toEqual([['/home/u/doc.cry']])
  })

  it.each([
    ['cancelled', (call) => call.resolve(null)],
    ['an empty answer', (call) => call.resolve('')],
    ['a failed dialog', (call) => call.reject('No display')],
  ])('emits nothing after %s', async (_, settle) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const wrapper = await mounted()
    await wrapper.find('button.select-button').trigger('click')
    settle(fake.next('openDialog'))
    await flushPromises()
    expect(wrapper.emitted('fileSelected')).toBeUndefined()
    expect(wrapper.find('button.select-button').attributes('disabled')).toBeUndefined()
    expect(warn.mock.calls.length).toBeLessThanOrEqual(1)
  })

  it('releases its subscriptions in order when removed, and hears nothing after', async () => {
    const wrapper = await mounted()
    expect(fake.listenerCount()).toBe(4)
    wrapper.unmount()
    expect(fake.released).toEqual([DRAG_DROP, DRAG_OVER, DRAG_LEAVE, DRAG_ENTER])
    expect(fake.listenerCount()).toBe(0)
    fake.drop(['/home/u/a.cry'])
    expect(wrapper.emitted('fileSelected')).toBeUndefined()
  })

  it('releases a subscription that completes after it was removed', async () => {
    fake.off('listen')
    const wrapper = mountPage(FileSelector)
    await flushPromises()
    fake.next('listen').resolve()
    await flushPromises()
    const late = fake.next('listen')
    wrapper.unmount()
    expect(fake.released).toEqual([DRAG_DROP])
    late.resolve()
    await flushPromises()
    expect(fake.released).toEqual([DRAG_DROP, DRAG_OVER])
    expect(fake.listenerCount()).toBe(0)
    expect(fake.pending('listen')).toEqual([])
    fake.dragOver()
    fake.drop(['/home/u/a.cry'])
    expect(wrapper.emitted('fileSelected')).toBeUndefined()
  })

  it('stops subscribing after a failed subscription and still takes drops', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    fake.off('listen')
    const wrapper = mountPage(FileSelector)
    await flushPromises()
    fake.next('listen').resolve()
    await flushPromises()
    fake.next('listen').reject('not allowed')
    await flushPromises()
    expect(fake.calls('listen')).toHaveLength(2)
    expect(warn).toHaveBeenCalledWith('Window event subscription failed:', 'not allowed')
    fake.dragOver()
    fake.drop(['/home/u/a.cry'])
    expect(wrapper.emitted('fileSelected')).toEqual([['/home/u/a.cry']])
    wrapper.unmount()
    expect(fake.released).toEqual([DRAG_DROP])
  })

  it('cancels the DOM drop so a file dropped on the page never opens in it', async () => {
    const wrapper = await mounted()
    for (const type of ['dragover', 'drop']) {
      const event = new Event(type, { bubbles: true, cancelable: true })
      document.body.dispatchEvent(event)
      expect(event.defaultPrevented, type).toBe(true)
    }
    expect(wrapper.emitted('fileSelected')).toBeUndefined()
  })
})
