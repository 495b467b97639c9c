import { describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { subscribeWindowDrops } from '../src/composables/useWindowDrop.js'
import { DRAG_DROP, DRAG_LEAVE, fake } from './fakeNative.js'

describe('subscribeWindowDrops', () => {
  it('subscribes only to the events it has handlers for, and hands over the dropped paths', async () => {
    const onDrop = vi.fn()
    const onLeave = vi.fn()
    const subscription = subscribeWindowDrops({ onDrop, onLeave })
    await subscription.ready
    expect(fake.calls('listen').map((c) => c.args.event)).toEqual([DRAG_DROP, DRAG_LEAVE])
    fake.drop(['/a.cry', '/b.cry'])
    fake.emit(DRAG_DROP, { paths: 'not a list' })
    fake.emit(DRAG_DROP, null)
    fake.dragLeave()
    expect(onDrop.mock.calls).toEqual([[['/a.cry', '/b.cry']], [[]], [[]]])
    expect(onLeave).toHaveBeenCalledTimes(1)
    subscription.release()
    expect(fake.listenerCount()).toBe(0)
  })

  it('released before any subscription completed: nothing stays and nothing is heard', async () => {
    fake.off('listen')
    const onDrop = vi.fn()
    const subscription = subscribeWindowDrops({ onDrop, onOver: vi.fn() })
    await flushPromises()
    subscription.release()
    fake.next('listen').resolve()
    await subscription.ready
    expect(fake.calls('listen')).toHaveLength(1)
    expect(fake.listenerCount()).toBe(0)
    fake.drop(['/a.cry'])
    expect(onDrop).not.toHaveBeenCalled()
  })
})
