import { describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import App from '../src/App.vue'
import { useReport } from '../src/stores/useReport.js'
import { fake } from './fakeNative.js'
import { mountPage } from './mountPage.js'

describe('start frame', () => {
  it('shows the version, takes a dropped document and shows its summary', async () => {
    fake.on('getVersion', '4.0.0')
    const wrapper = mountPage(App, { attachTo: document.body })
    await flushPromises()
    expect(wrapper.find('.app-footer').text()).toContain('v4.0.0')
    expect(wrapper.find('.app-container .language-selector').exists()).toBe(true)

    fake.drop(['/home/u/docs/report.cry'])
    const call = await fake.nextCall('get_file_info')
    expect(call.args).toEqual({ filePath: '/home/u/docs/report.cry' })
    call.resolve({
      fileName: 'report.pdf',
      cipherAlgo: 'AES-GCM_AAD_256',
      kdfAlgo: 'ARGON2id',
      encryptionMode: 'PASSWORD',
      encryptedSize: 2000,
      isStreaming: false,
      chunkCount: null,
    })
    await flushPromises()
    expect(wrapper.find('.file-selector').exists()).toBe(false)
    expect(wrapper.find('.file-path-value').text()).toBe('/home/u/docs')
    expect(wrapper.find('.password-input').exists()).toBe(true)
    wrapper.unmount()
  })

  it('reports a document it cannot read and offers the drop zone again', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const wrapper = mountPage(App)
    await flushPromises()
    fake.onReject('get_file_info', 'Invalid ZIP file')
    fake.drop(['/home/u/x.zip'])
    await flushPromises()
    expect(useReport().messageKey.value).toBe('failedToRead')
    expect(wrapper.find('.report-message').text()).toBe('Failed to read file')
    expect(wrapper.find('.file-selector').exists()).toBe(true)
    useReport().reset()
  })
})
