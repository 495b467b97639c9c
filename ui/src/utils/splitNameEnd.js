// A file name in two parts for drawing cut in the middle: the end (the "-1"
// that a name beside an existing file gets, or another program's " (1)",
// with the extension; at least a few characters) is kept whole and only the
// part before it gives way. Parts break between user-perceived characters.
const MIN_END = 6
const MAX_END = 24
const segmenter = typeof Intl.Segmenter === 'function' ? new Intl.Segmenter(undefined, { granularity: 'grapheme' }) : null

function characters(text) {
  return segmenter ? Array.from(segmenter.segment(text), (s) => s.segment) : Array.from(text)
}

export function splitNameEnd(name) {
  const text = String(name ?? '')
  const all = characters(text)
  const suffix = characters(text.match(/(?:-\d+| \(\d+\))?(?:\.[^.]+)?$/u)[0])
  const keep = Math.min(Math.max(suffix.length, MIN_END), MAX_END, all.length)
  return { head: all.slice(0, all.length - keep).join(''), end: all.slice(all.length - keep).join('') }
}
