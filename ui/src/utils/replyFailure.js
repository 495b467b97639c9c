// The message line's key for a failed file reply, and the values it names.
// An I/O error shows its reason too (which file, what the system said): the
// key's text alone cannot tell a failing disk from an unreadable settings file.
const IO_ERROR = 'TAVRIN_ERROR_IO'
// The native side's English lead-in of that reason; the page says it in the
// user's language instead.
const NATIVE_LEAD = 'I/O error: '

export function replyFailure(reply, fallback) {
  const key = reply?.errorKey || fallback
  const message = typeof reply?.errorMessage === 'string' ? reply.errorMessage.trim() : ''
  if (key !== IO_ERROR || message === '') return { error: key }
  const reason = message.startsWith(NATIVE_LEAD) ? message.slice(NATIVE_LEAD.length) : message
  return { error: 'ioErrorWithReason', values: { reason } }
}
