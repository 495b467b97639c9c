import { describe, expect, it } from 'vitest'
import { ref } from 'vue'
import PasswordInput from '../src/components/PasswordInput.vue'
import { mountPage } from './mountPage.js'

describe('PasswordInput', () => {
  it('emits the whole text on every input', async () => {
    const wrapper = mountPage(PasswordInput, { props: { modelValue: '' } })
    const input = wrapper.find('input')
    for (const text of ['a', 'ab', 'abc']) {
      input.element.value = text
      await input.trigger('input')
    }
    expect(wrapper.emitted('update:modelValue')).toEqual([['a'], ['ab'], ['abc']])
  })

  it('works with v-model and keeps no copy of its own', async () => {
    const value = ref('start')
    const wrapper = mountPage({
      components: { PasswordInput },
      setup: () => ({ value }),
      template: '<PasswordInput v-model="value" />',
    })
    const input = wrapper.find('input')
    expect(input.element.value).toBe('start')
    input.element.value = 'typed'
    await input.trigger('input')
    expect(value.value).toBe('typed')
    value.value = ''
    await wrapper.vm.$nextTick()
    expect(input.element.value).toBe('')
  })

  it('has its defaults: no label line, empty placeholder, autocomplete off, masked', () => {
    const wrapper = mountPage(PasswordInput, { props: { modelValue: 'x', label: '' } })
    const input = wrapper.find('input')
    expect(wrapper.find('.password-label').exists()).toBe(false)
    expect(input.attributes('placeholder')).toBe('')
    expect(input.attributes('autocomplete')).toBe('off')
    expect(input.attributes('type')).toBe('password')
    expect(input.attributes('spellcheck')).toBe('false')
    expect(input.classes()).not.toContain('input-error')
  })

  it('shows a given label bound to the field, placeholder, autocomplete and error', () => {
    const wrapper = mountPage(PasswordInput, {
      props: { modelValue: '', label: 'New password', placeholder: 'Hint', autocomplete: 'new-password', error: true },
    })
    const label = wrapper.find('label.password-label')
    const input = wrapper.find('input')
    expect(label.text()).toBe('New password')
    expect(label.attributes('for')).toBe(input.attributes('id'))
    expect(input.attributes('placeholder')).toBe('Hint')
    expect(input.attributes('autocomplete')).toBe('new-password')
    expect(input.classes()).toContain('input-error')
    expect(input.attributes('aria-invalid')).toBe('true')
  })

  it('passes an id and other attributes to the field, class to the container', () => {
    const wrapper = mountPage(PasswordInput, {
      props: { modelValue: '' },
      attrs: { id: 'login-password', class: 'wide', required: '' },
    })
    expect(wrapper.find('input').attributes('id')).toBe('login-password')
    expect(wrapper.find('input').attributes('required')).toBeDefined()
    expect(wrapper.classes()).toContain('wide')
    expect(wrapper.find('input').classes()).not.toContain('wide')
  })

  it('toggles between masked and plain text with a labelled, focusable button', async () => {
    const wrapper = mountPage(PasswordInput, { props: { modelValue: 'secret' } })
    const button = wrapper.find('button.toggle-button')
    expect(button.attributes('type')).toBe('button')
    expect(button.attributes('tabindex')).toBeUndefined()
    expect(button.attributes('aria-label')).toBe('Show password')
    await button.trigger('click')
    expect(wrapper.find('input').attributes('type')).toBe('text')
    expect(button.attributes('aria-label')).toBe('Hide password')
    await button.trigger('click')
    expect(wrapper.find('input').attributes('type')).toBe('password')
    expect(button.attributes('aria-label')).toBe('Show password')
    expect(wrapper.emitted('update:modelValue')).toBeUndefined()
    expect(wrapper.find('input').element.value).toBe('secret')
  })

  it('keeps its visible state across a cleared value and a disabled period', async () => {
    const wrapper = mountPage(PasswordInput, { props: { modelValue: 'secret' } })
    await wrapper.find('button').trigger('click')
    await wrapper.setProps({ modelValue: '', disabled: true })
    expect(wrapper.find('input').attributes('disabled')).toBeDefined()
    expect(wrapper.find('button').attributes('disabled')).toBeDefined()
    expect(wrapper.find('input').attributes('type')).toBe('text')
    await wrapper.setProps({ disabled: false })
    expect(wrapper.find('input').attributes('type')).toBe('text')
  })

  it('never submits a form around it from its button', async () => {
    let submits = 0
    const wrapper = mountPage(
      {
        components: { PasswordInput },
        setup: () => ({ value: ref(''), submit: () => submits++ }),
        template: '<form @submit.prevent="submit"><PasswordInput v-model="value" /><button>Go</button></form>',
      },
      { attachTo: document.body },
    )
    await wrapper.find('button.toggle-button').trigger('click')
    expect(submits).toBe(0)
    // The form's own button does submit here, so the check above means something.
    await wrapper.find('form > button').trigger('click')
    expect(submits).toBe(1)
    wrapper.unmount()
  })

  it('labels the button in the current language', async () => {
    const wrapper = mountPage(PasswordInput, { props: { modelValue: '' }, locale: 'de' })
    expect(wrapper.find('button').attributes('aria-label')).not.toBe('Show password')
    expect(wrapper.find('button').attributes('aria-label')).toBeTruthy()
  })
})
