// Text from outside the program (the service's names and addresses) as the
// page may draw it: control characters and the marks, embeddings, overrides
// and isolates that reorder text are written out as escapes, as the console
// tool writes them ("\n", "\x1b", "\u{85}", "\u{202e}"), so that
// "invoice\u202Efdp.exe" cannot pose as "invoiceexe.pdf". Lone surrogates are
// written out too: they draw as nothing.
const SHORT_ESCAPES = { '\n': '\\n', '\t': '\\t', '\r': '\\r' }

function isDirectionControl(cp) {
  return cp === 0x061c || cp === 0x200e || cp === 0x200f || (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069)
}

function escaped(ch) {
  if (Object.hasOwn(SHORT_ESCAPES, ch)) return SHORT_ESCAPES[ch]
  const cp = ch.codePointAt(0)
  if (cp < 0x20 || cp === 0x7f) return `\\x${cp.toString(16).padStart(2, '0')}`
  if ((cp >= 0x80 && cp <= 0x9f) || isDirectionControl(cp) || (cp >= 0xd800 && cp <= 0xdfff)) {
    return `\\u{${cp.toString(16)}}`
  }
  return ch
}

export function visibleText(value) {
  if (value === null || value === undefined) return ''
  let out = ''
  for (const ch of String(value)) out += escaped(ch)
  return out
}
