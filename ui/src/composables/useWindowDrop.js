import { onMounted, onUnmounted } from 'vue'
import { DRAG_DROP, DRAG_ENTER, DRAG_LEAVE, DRAG_OVER, listen } from '../native.js'
import { reportRefusedPaths } from './pickedPaths.js'

let documentGuarded = false

// Files dropped on the page arrive through the window's own events only. The
// web view's DOM drop is cancelled everywhere so that a file dropped outside a
// handled area can never make the page navigate to it.
export function guardDocumentDrops(doc = typeof document === 'undefined' ? null : document) {
  if (!doc || documentGuarded) return
  documentGuarded = true
  const cancel = (e) => e.preventDefault()
  doc.addEventListener('dragover', cancel)
  doc.addEventListener('drop', cancel)
}

function droppedPaths(message) {
  const paths = message?.payload?.paths
  return Array.isArray(paths) ? paths.filter((p) => typeof p === 'string') : []
}

function release(fn) {
  try {
    Promise.resolve(fn()).catch((e) => console.warn('Window event release failed:', e))
  } catch (e) {
    console.warn('Window event release failed:', e)
  }
}

// Subscribes to the window's drop events one after another: drop, drag-over,
// drag-leave, then drag-enter (each only for a handler given). A subscription
// that fails stops the ones after it. Handlers: onDrop(paths), onOver(),
// onLeave(), onEnter(paths). Returns { ready, release }: `ready` settles once
// the subscriptions are made (or given up); `release` stops every handler at
// once and releases what exists, in subscription order, without waiting. A
// subscription that completes after `release` is released as it arrives.
export function subscribeWindowDrops({ onDrop, onOver, onLeave, onEnter } = {}) {
  guardDocumentDrops()
  let active = true
  const held = []
  const plan = [
    [
      DRAG_DROP,
      onDrop &&
        ((m) => {
          reportRefusedPaths(m?.payload?.refused)
          onDrop(droppedPaths(m))
        }),
    ],
    [DRAG_OVER, onOver && (() => onOver())],
    [DRAG_LEAVE, onLeave && (() => onLeave())],
    [DRAG_ENTER, onEnter && ((m) => onEnter(droppedPaths(m)))],
  ].filter(([, handler]) => handler)

  const ready = (async () => {
    for (const [event, handler] of plan) {
      if (!active) return
      let unlisten
      try {
        unlisten = await listen(event, (m) => {
          if (active) handler(m)
        })
      } catch (e) {
        console.warn('Window event subscription failed:', e)
        return
      }
      if (!active) {
        release(unlisten)
        return
      }
      held.push(unlisten)
    }
  })()

  return {
    ready,
    release() {
      active = false
      for (const unlisten of held.splice(0)) release(unlisten)
    },
  }
}

// The same for a component: subscribes when it is mounted and releases when
// it is unmounted, also when the subscriptions are still on their way.
export function useWindowDrop(handlers) {
  let subscription = null
  let gone = false
  onMounted(() => {
    if (!gone) subscription = subscribeWindowDrops(handlers)
  })
  onUnmounted(() => {
    gone = true
    subscription?.release()
  })
}
