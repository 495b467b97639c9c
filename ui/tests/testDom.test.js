import v8 from 'node:v8'
import vm from 'node:vm'
import { expect, it, vi } from 'vitest'

// The focus rules of the page live on MutationObservers; a test DOM that
// drops them after a garbage collection fails those tests now and then.
it('keeps a MutationObserver working through a garbage collection', async () => {
  v8.setFlagsFromString('--expose-gc')
  const collect = vm.runInNewContext('gc')
  const seen = []
  const box = document.createElement('div')
  document.body.append(box)
  new MutationObserver((records) => seen.push(...records)).observe(box, { attributes: true })
  // A WeakRef holds its target until the current job ends.
  await new Promise((resolve) => setTimeout(resolve))
  collect()
  box.setAttribute('hidden', '')
  await vi.waitFor(() => expect(seen).toHaveLength(1))
  box.remove()
})
