const BASE = 1000
const UNITS = ['Bytes', 'KB', 'MB', 'GB']

// Byte counts in base 1000 with at most two decimals: 1536 gives "1.54 KB".
// The unit list ends at GB, so larger counts stay in GB ("1500 GB"); anything
// that is not a non-negative number reads as nothing.
export function formatFileSize(bytes) {
  const n = Number(bytes)
  if (!Number.isFinite(n) || n <= 0) return '0 Bytes'
  const k = Math.max(0, Math.min(UNITS.length - 1, Math.floor(Math.log(n) / Math.log(BASE))))
  const value = Math.round((n / BASE ** k) * 100) / 100
  return `${value} ${UNITS[k]}`
}
