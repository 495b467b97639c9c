// The number the SMS goes to, from what the user typed: only digits and plus
// signs are kept; a French mobile number written nationally (06 or 07 and ten
// digits) gets the +33 country code in place of its leading 0.
export function normalizePhoneNumber(typed) {
  const kept = String(typed ?? '').replace(/[^0-9+]/g, '')
  if (kept.startsWith('+')) return kept
  if ((kept.startsWith('06') || kept.startsWith('07')) && kept.length === 10) return '+33' + kept.slice(1)
  return kept
}
