import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import * as fakeModule from './fakeNative.js'

// The real module against a stand-in for the transport the window injects
// (the same four functions, answering the way the window does).
const native = await vi.importActual('../src/native.js')

let transport
let answers

function installTransport() {
  const callbacks = new Map()
  let next = 1
  answers = new Map()
  transport = {
    invoke: vi.fn((cmd, args) => {
      const answer = answers.get(cmd)
      if (!answer) return Promise.reject(`Command ${cmd} not found`)
      return Promise.resolve().then(() => answer(args))
    }),
    transformCallback: vi.fn((fn) => {
      const id = next++
      callbacks.set(id, fn)
      return id
    }),
    unregisterCallback: vi.fn((id) => callbacks.delete(id)),
    runCallback: (id, data) => callbacks.get(id)?.(data),
    callbacks,
  }
  window.__CORVALEN__ = transport
}

beforeEach(installTransport)
afterEach(() => {
  delete window.__CORVALEN__
})

describe('native module', () => {
  it('calls commands by name with their arguments; rejections are texts', async () => {
    answers.set('get_file_size', (args) => (args.filePath === '/a' ? 12 : Promise.reject('File not found')))
    await expect(native.invoke('get_file_size', { filePath: '/a' })).resolves.toBe(12)
    await expect(native.invoke('get_file_size', { filePath: '/b' })).rejects.toBe('File not found')
    answers.set('boom', () => Promise.reject(new Error('went wrong')))
    await expect(native.invoke('boom')).rejects.toBe('went wrong')
    expect(transport.invoke).toHaveBeenLastCalledWith('boom', {})
  })

  it('rejects with a text when the window has no transport', async () => {
    delete window.__CORVALEN__
    await expect(native.invoke('get_settings')).rejects.toBe('The native bridge is not available')
    await expect(native.getVersion()).rejects.toBe('The native bridge is not available')
  })

  it('speaks the framework operations as the window reads them', async () => {
    answers.set('plugin:app|version', () => '4.0.0')
    answers.set('plugin:dialog|open', () => '/home/u/a.cry')
    answers.set('plugin:opener|reveal_item_in_dir', () => null)
    answers.set('plugin:shell|open', () => null)
    expect(await native.getVersion()).toBe('4.0.0')
    const filters = [{ name: 'Tavrin Files', extensions: ['cry', 'zip'] }]
    expect(await native.openDialog({ filters })).toBe('/home/u/a.cry')
    await native.revealItemInDir('/home/u/out.txt')
    await native.openUrl('https://example.com/download')
    expect(transport.invoke.mock.calls).toEqual([
      ['plugin:app|version', {}],
      ['plugin:dialog|open', { options: { multiple: false, filters } }],
      ['plugin:opener|reveal_item_in_dir', { paths: ['/home/u/out.txt'] }],
      ['plugin:shell|open', { path: 'https://example.com/download' }],
    ])
  })

  it('subscribes with a callback number and releases once, by event and listener number', async () => {
    answers.set('plugin:event|listen', () => 7)
    answers.set('plugin:event|unlisten', () => null)
    const seen = []
    const release = await native.listen(native.DRAG_DROP, (m) => seen.push(m))
    const [, listenArgs] = transport.invoke.mock.calls[0]
    expect(listenArgs).toEqual({ event: 'corvalen://drag-drop', target: { kind: 'Any' }, handler: 1 })

    const message = { event: 'corvalen://drag-drop', id: 7, payload: { paths: ['/x'], position: { x: 1, y: 2 } } }
    transport.runCallback(listenArgs.handler, message)
    expect(seen).toEqual([message])

    await release()
    await release()
    expect(transport.invoke.mock.calls.filter(([c]) => c === 'plugin:event|unlisten')).toEqual([
      ['plugin:event|unlisten', { event: 'corvalen://drag-drop', eventId: 7 }],
    ])
    expect(transport.callbacks.size).toBe(0)
    transport.runCallback(listenArgs.handler, message)
    expect(seen).toHaveLength(1)
  })

  it('forgets its callback when the subscription is refused', async () => {
    answers.set('plugin:event|listen', () => Promise.reject('invalid args `event` for command `listen`'))
    await expect(native.listen('bad event', () => {})).rejects.toMatch(/invalid args/)
    expect(transport.callbacks.size).toBe(0)
  })

  it("gives the window's page settings, or an empty record without any", () => {
    transport.config = Object.freeze({ versionsUrl: 'https://127.0.0.1:1/api/versions.php' })
    expect(native.pageConfig()).toEqual({ versionsUrl: 'https://127.0.0.1:1/api/versions.php' })
    delete transport.config
    expect(native.pageConfig()).toEqual({})
    delete window.__CORVALEN__
    expect(native.pageConfig()).toEqual({})
  })

  it('has the same exports as the fake that tests use', () => {
    const names = (m) => Object.keys(m).filter((k) => k !== 'fake').sort()
    expect(names(fakeModule)).toEqual(names(native))
    for (const k of ['DRAG_ENTER', 'DRAG_OVER', 'DRAG_DROP', 'DRAG_LEAVE', 'KEPT_JOBS']) expect(fakeModule[k]).toBe(native[k])
  })
})

describe('fake native module', () => {
  const { fake, invoke } = fakeModule

  it('holds calls open and settles them in any order', async () => {
    const first = invoke('get_file_info', { filePath: '/a' })
    const second = invoke('get_file_info', { filePath: '/b' })
    const a = fake.next('get_file_info')
    const b = fake.next('get_file_info')
    expect([a.args, b.args]).toEqual([{ filePath: '/a' }, { filePath: '/b' }])
    b.resolve('B')
    a.reject('A failed')
    await expect(second).resolves.toBe('B')
    await expect(first).rejects.toBe('A failed')
    expect(() => fake.next('get_file_info')).toThrow(/No open call of get_file_info/)
    expect(fake.pending()).toEqual([])
  })

  it('answers by handler or value, rejects on request, and waits for calls', async () => {
    fake.on('get_file_size', ({ filePath }) => filePath.length)
    fake.on('get_settings', { success: true })
    fake.onReject('copy_to_clipboard', 'no clip')
    await expect(invoke('get_file_size', { filePath: '/abc' })).resolves.toBe(4)
    await expect(invoke('get_settings')).resolves.toEqual({ success: true })
    await expect(invoke('copy_to_clipboard', { text: 'x' })).rejects.toBe('no clip')
    const waiting = fake.nextCall('decrypt_file')
    invoke('decrypt_file', { filePath: '/x' })
    const call = await waiting
    expect(call.args).toEqual({ filePath: '/x' })
    expect(fake.calls().map((c) => c.name)).toEqual([
      'get_file_size',
      'get_settings',
      'copy_to_clipboard',
      'decrypt_file',
    ])
    expect(fake.invoke).toHaveBeenCalledWith('get_settings', {})
  })

  it('settles under fake timers without moving the clock', async () => {
    vi.useFakeTimers()
    try {
      const seen = []
      invoke('get_file_size', { filePath: '/a' }).then((n) => seen.push(n))
      setTimeout(() => seen.push('timer'), 100)
      fake.next('get_file_size').resolve(5)
      await flushPromises()
      expect(seen).toEqual([5])
      await vi.advanceTimersByTimeAsync(100)
      expect(seen).toEqual([5, 'timer'])
    } finally {
      vi.useRealTimers()
    }
  })
})
