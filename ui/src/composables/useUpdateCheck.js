import { onMounted, ref } from 'vue'
import { getVersion, openUrl, pageConfig } from '../native.js'

// The product web site's versions document. The window names it in the page's
// configuration too (the one origin its policy lets the page fetch from); a
// test program's window names another.
export const VERSIONS_URL = 'https://www.corvalen.org/api/versions.php'

export function versionsUrl() {
  const configured = pageConfig().versionsUrl
  return typeof configured === 'string' && configured !== '' ? configured : VERSIONS_URL
}

function versionParts(text) {
  return String(text)
    .split('.')
    .map((part) => {
      // A part that is not wholly digits ("x", "1abc", "") counts as 0.
      return /^\d+$/.test(part) ? Number(part) : 0
    })
}

// True when `remote` names a later version than `running`, place by place,
// missing places counting as 0.
export function isNewerVersion(running, remote) {
  const a = versionParts(running)
  const b = versionParts(remote)
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const mine = a[i] ?? 0
    const theirs = b[i] ?? 0
    if (theirs !== mine) return theirs > mine
  }
  return false
}

// The download page comes from the network: only a web address over HTTPS
// is handed to the system's opener.
export function isSafeDownloadUrl(url) {
  if (typeof url !== 'string') return false
  try {
    return new URL(url).protocol === 'https:'
  } catch {
    return false
  }
}

function isHttpUrl(url) {
  if (typeof url !== 'string') return false
  try {
    return new URL(url).protocol === 'http:'
  } catch {
    return false
  }
}

export async function openDownloadPage(url) {
  try {
    if (!isSafeDownloadUrl(url)) throw new Error(`not an https address: ${url}`)
    await openUrl(url)
  } catch (e) {
    console.error('Failed to open download URL:', e)
  }
}

export function useUpdateCheck() {
  const updateAvailable = ref(false)
  const newVersion = ref(null)
  const downloadUrl = ref(null)
  // A download page over plain http is not opened, but the version is still
  // announced.
  const httpDownloadUrl = ref(null)
  const dismissed = ref(false)

  async function checkForUpdates() {
    try {
      const running = await getVersion()
      const response = await fetch(versionsUrl())
      if (!response.ok) {
        console.error('Failed to fetch versions:', response.status)
        return
      }
      const document = await response.json()
      const remote = document.veduz.version
      if (typeof remote !== 'string') throw new Error('the versions document names no version')
      if (isNewerVersion(running, remote)) {
        const url = document.veduz.url
        if (url !== undefined && url !== null && !isSafeDownloadUrl(url)) {
          console.warn('Update check: download address refused:', url)
        }
        updateAvailable.value = true
        newVersion.value = remote
        downloadUrl.value = isSafeDownloadUrl(url) ? url : null
        httpDownloadUrl.value = isHttpUrl(url) ? url : null
      }
    } catch (e) {
      console.error('Update check failed:', e)
    }
  }

  onMounted(() => {
    checkForUpdates()
  })

  return {
    updateAvailable,
    newVersion,
    downloadUrl,
    httpDownloadUrl,
    dismissed,
    dismiss: () => {
      dismissed.value = true
    },
  }
}
