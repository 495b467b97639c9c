import { describe, expect, it } from 'vitest'
import FileInfo from '../src/components/FileInfo.vue'
import { SUPPORTED_LOCALES } from '../src/i18n/index.js'
import { mountPage } from './mountPage.js'

const summary = (over = {}) => ({
  version: '2',
  fileName: 'report.pdf',
  cipherAlgo: 'AES-GCM_AAD_256',
  kdfAlgo: 'PBKDF2',
  encryptionMode: 'PASSWORD',
  encryptedSize: 1536,
  isStreaming: false,
  chunkCount: null,
  supportsCertificate: false,
  ...over,
})

function items(wrapper) {
  return Object.fromEntries(
    wrapper.findAll('.info-item').map((item) => [item.find('.info-label').text(), item.find('.info-value')]),
  )
}

function show(over, fileDirectory = '/home/u/docs', locale = 'en') {
  return mountPage(FileInfo, { props: { fileInfo: summary(over), fileDirectory }, locale })
}

describe('FileInfo', () => {
  it('shows a password-mode document', () => {
    const wrapper = show({})
    expect(wrapper.find('.file-info-title').text()).toBe('File information')
    expect(wrapper.find('.file-name-label').text()).toBe('File:')
    expect(wrapper.find('.file-name-value').text()).toBe('report.pdf')
    expect(wrapper.find('.file-path-value').text()).toBe('/home/u/docs')
    const shown = items(wrapper)
    expect(Object.keys(shown)).toEqual(['Encryption', 'KDF algorithm', 'Mode', 'Size'])
    expect(shown.Encryption.text()).toBe('AES-GCM-256')
    expect(shown['KDF algorithm'].text()).toBe('PBKDF2 (1M rounds)')
    expect(shown.Mode.text()).toBe('Password')
    expect(shown.Mode.classes()).not.toContain('mode-certificate')
    expect(shown.Size.text()).toBe('1.54 KB')
  })

  it.each([
    ['a certificate document', { encryptionMode: 'CERTIFICATE', kdfAlgo: null }, null, 'Certificate', true],
    ['an unknown mode', { encryptionMode: 'password', kdfAlgo: 'PBKDF2' }, null, 'Certificate', false],
    ['a password document without a kdf', { kdfAlgo: null }, 'N/A', 'Password', false],
    ['an empty kdf', { kdfAlgo: '' }, 'N/A', 'Password', false],
    ['Argon2id', { kdfAlgo: 'ARGON2id' }, 'Argon2id', 'Password', false],
    ['an unknown kdf', { kdfAlgo: 'scrypt' }, 'scrypt', 'Password', false],
  ])('%s', (_, over, kdf, mode, certificateClass) => {
    const shown = items(show(over))
    expect(shown['KDF algorithm']?.text() ?? null).toBe(kdf)
    expect(shown.Mode.text()).toBe(mode)
    expect(shown.Mode.classes().includes('mode-certificate')).toBe(certificateClass)
  })

  it.each(SUPPORTED_LOCALES)('writes the key derivations and "N/A" alike in %s', (locale) => {
    const value = (kdfAlgo) => show({ kdfAlgo }, '/home/u/docs', locale).findAll('.info-value')[1].text()
    expect([value('PBKDF2'), value('ARGON2id'), value(null)]).toEqual(['PBKDF2 (1M rounds)', 'Argon2id', 'N/A'])
  })

  it.each([
    ['CHACHA20-POLY1305', 'ChaCha20-Poly1305'],
    ['AES-GCM_AAD_256', 'AES-GCM-256'],
    ['aes-gcm_aad_256', 'aes-gcm_aad_256'],
    ['', ''],
  ])('shows the cipher %s as "%s"', (cipherAlgo, label) => {
    expect(items(show({ cipherAlgo })).Encryption.text()).toBe(label)
  })

  it('shows the streaming item with its chunk count, or Yes alone without one', () => {
    const chunked = items(show({ isStreaming: true, chunkCount: 12, encryptedSize: 12 * 1048576 }))
    expect(chunked.Streaming.text()).toBe('Yes (12 chunks)')
    expect(chunked.Size.text()).toBe('12.58 MB')
    expect(items(show({ isStreaming: true, chunkCount: null })).Streaming.text()).toBe('Yes')
    expect(items(show({ isStreaming: false, chunkCount: 3 })).Streaming).toBeUndefined()
  })

  it('leaves out the folder row for an empty folder; shows names as text', () => {
    const wrapper = show({ fileName: '<img src=x onerror=alert(1)>.txt' }, '')
    expect(wrapper.find('.file-path-row').exists()).toBe(false)
    expect(wrapper.find('.file-name-value').text()).toBe('<img src=x onerror=alert(1)>.txt')
    expect(wrapper.find('img').exists()).toBe(false)
  })

  it('follows the language, keeping the fixed labels', () => {
    const shown = items(show({ isStreaming: true, chunkCount: 2 }, '', 'fr'))
    const labels = Object.keys(shown)
    expect(labels).not.toContain('Encryption')
    expect(labels).toContain('Streaming')
    expect(shown.Streaming.text()).toMatch(/\(2 \S+\)$/)
  })
})
