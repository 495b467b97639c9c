import { computed, ref } from 'vue'

// The page's one message line, shared by every screen. It holds a key, never
// a text: the line translates it when drawn, so it follows the language. The
// values a message names (a file's name, say) come beside the key.
export const REPORT_EMPTY_TEXT = 'REPORT_EMPTY_TEXT'

const COLORS = {
  // A shade darker than the usual green so it reads on the pale band.
  information: '#2a7030',
  alert: '#e65100',
  error: '#c62828',
}
const NEUTRAL_COLOR = 'rgba(255, 255, 255, 0.7)'

const messageKey = ref(REPORT_EMPTY_TEXT)
const messageValues = ref(undefined)
const type = ref('none')
// Counts the messages set: one set again is a new outcome, spoken again.
const serial = ref(0)
const hasMessage = computed(() => type.value !== 'none')
const messageColor = computed(() => COLORS[type.value] ?? NEUTRAL_COLOR)

function reset() {
  messageKey.value = REPORT_EMPTY_TEXT
  messageValues.value = undefined
  type.value = 'none'
}

function setMessage(key, level, values = undefined) {
  messageKey.value = key
  messageValues.value = values
  type.value = level
  serial.value++
}

const store = {
  messageKey,
  messageValues,
  type,
  serial,
  hasMessage,
  messageColor,
  reset,
  setMessage,
  setInfo: (key) => setMessage(key, 'information'),
  setAlert: (key) => setMessage(key, 'alert'),
  setError: (key, values) => setMessage(key, 'error', values),
}

export function useReport() {
  return store
}
