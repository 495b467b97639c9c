import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'
import { certificateApi } from '../src/commands/certificateApi.js'
import { clipboardApi } from '../src/commands/clipboardApi.js'
import { fileApi } from '../src/commands/fileApi.js'
import { settingsApi } from '../src/commands/settingsApi.js'
import { fake } from './fakeNative.js'

const SRC = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../src')
const RECIPIENT = { serialNumber: '0A1B', commonName: 'Bob' }

describe('file, settings, certificate and clipboard wrappers', () => {
  it.each([
    [fileApi, 'getFileInfo', ['/d/a.cry'], 'get_file_info', { filePath: '/d/a.cry' }],
    [fileApi, 'getFileSize', ['/d/a.txt'], 'get_file_size', { filePath: '/d/a.txt' }],
    [
      fileApi,
      'encryptFile',
      ['/d/a.txt', 'PASSWORD'],
      'encrypt_file',
      { filePath: '/d/a.txt', outputPath: null, certificateParams: null, encryptionMode: 'PASSWORD' },
    ],
    [
      fileApi,
      'encryptFile',
      ['/d/a.txt', 'CERTIFICATE', RECIPIENT, '/e/b.cry'],
      'encrypt_file',
      {
        filePath: '/d/a.txt',
        outputPath: '/e/b.cry',
        certificateParams: { recipientSerialNumber: '0A1B', recipientCommonName: 'Bob' },
        encryptionMode: 'CERTIFICATE',
      },
    ],
    [
      fileApi,
      'decryptFile',
      ['/d/a.cry', 'pw'],
      'decrypt_file',
      { filePath: '/d/a.cry', password: 'pw', outputPath: null },
    ],
    [
      fileApi,
      'decryptFileWithCertificate',
      ['/d/a.cry', RECIPIENT],
      'decrypt_file_with_certificate',
      {
        filePath: '/d/a.cry',
        certificateSerialNumber: '0A1B',
        certificateCommonName: 'Bob',
        certificatePassword: null,
        outputPath: null,
      },
    ],
    [
      fileApi,
      'decryptFileWithAnyCertificate',
      ['/d/a.cry'],
      'decrypt_file_with_any_certificate',
      { filePath: '/d/a.cry', p12Password: null, outputPath: null },
    ],
    [fileApi, 'takeKeptJobs', ['ann'], 'take_kept_jobs', { account: 'ann' }],
    [fileApi, 'leaveJobResult', ['encryption', 'ann'], 'leave_job_result', { kind: 'encryption', account: 'ann' }],
    [settingsApi, 'getSettings', [], 'get_settings', {}],
    [settingsApi, 'saveSettings', [{ cipherAlgo: 'AES' }], 'save_settings', { settings: { cipherAlgo: 'AES' } }],
    [settingsApi, 'saveIdentity', [null], 'save_identity', { certificate: null }],
    [certificateApi, 'listCertificates', [], 'list_certificates', {}],
    [certificateApi, 'listIdentityCertificates', [], 'list_identity_certificates', {}],
    [certificateApi, 'importCertificate', ['/c/bob.pem'], 'import_certificate', { filePath: '/c/bob.pem' }],
    [
      certificateApi,
      'importP12Certificate',
      ['/c/me.p12', 'pin'],
      'import_p12_certificate',
      { filePath: '/c/me.p12', password: 'pin' },
    ],
    [clipboardApi, 'copyToClipboard', ['s3cret'], 'copy_to_clipboard', { text: 's3cret' }],
    [clipboardApi, 'clearClipboard', [], 'clear_clipboard', {}],
  ])('%#: %s sends %s with exactly its keys and hands back the reply', async (api, wrapper, args, command, sent) => {
    const reply = { success: true, marker: wrapper }
    fake.on(command, reply)
    await expect(api[wrapper](...args)).resolves.toEqual(reply)
    expect(fake.invoke).toHaveBeenCalledWith(command, sent)
  })

  it('passes a refused call on as a rejection', async () => {
    fake.onReject('copy_to_clipboard', 'no display')
    await expect(clipboardApi.copyToClipboard('x')).rejects.toBe('no display')
  })
})

// The command modules are the only files that name a command: a component
// naming one again would bypass the module its family lives in.
describe('the page names each command in one module only', () => {
  const files = []
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name)
      if (entry.isDirectory()) walk(full)
      else if (/\.(js|vue)$/.test(entry.name)) files.push(full)
    }
  }
  walk(SRC)
  const isCommandModule = (file) => /[\\/]commands[\\/]\w+Api\.js$/.test(file)
  const modules = files.filter(isCommandModule)
  const commands = modules.flatMap((file) =>
    [...fs.readFileSync(file, 'utf8').matchAll(/\binvoke\('([a-z0-9_]+)'/g)].map((m) => m[1]),
  )

  it('finds every command once across the modules', () => {
    expect(modules.length).toBeGreaterThan(1)
    expect(commands.length).toBeGreaterThan(30)
    expect(commands.length).toBe(new Set(commands).size)
  })

  it('leaves invoke and the command names to those modules', () => {
    const faults = []
    for (const file of files.filter((f) => !isCommandModule(f) && !f.endsWith(`${path.sep}native.js`))) {
      const text = fs.readFileSync(file, 'utf8')
      const where = path.relative(SRC, file)
      if (/\binvoke\b/.test(text)) faults.push(`${where}: invoke`)
      // One-word commands ('login') are also the names of screens and events.
      for (const command of commands.filter((c) => c.includes('_'))) {
        if (text.includes(`'${command}'`)) faults.push(`${where}: ${command}`)
      }
    }
    expect(faults).toEqual([])
  })
})
