import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import ProgressBar from '../src/components/ProgressBar.vue'

describe('ProgressBar', () => {
  it.each([
    [-5, '0%', '0%'],
    [0, '0%', '0%'],
    [37.5, '37.5%', '38%'],
    [99.4, '99.4%', '99%'],
    [99.5, '99.5%', '100%'],
    [100, '100%', '100%'],
    [150, '100%', '100%'],
    [NaN, '0%', '0%'],
  ])('progress %s fills %s and reads %s', (progress, width, text) => {
    const wrapper = mount(ProgressBar, { props: { progress, status: 'Deriving key...' } })
    expect(wrapper.find('.progress-bar-fill').element.style.width).toBe(width)
    expect(wrapper.find('.progress-percentage').text()).toBe(text)
    expect(wrapper.find('[role="progressbar"]').attributes('aria-valuenow')).toBe(text.slice(0, -1))
  })

  it('shows the status text unchanged and follows new values', async () => {
    const wrapper = mount(ProgressBar, { props: { progress: 10, status: '  Encrypting file... ' } })
    expect(wrapper.find('.progress-status').element.textContent).toBe('  Encrypting file... ')
    await wrapper.setProps({ progress: 60 })
    expect(wrapper.find('.progress-bar-fill').element.style.width).toBe('60%')
    expect(wrapper.find('.progress-bar-shimmer').exists()).toBe(true)
  })
})
