import { mount } from '@vue/test-utils'
import { i18n } from '../src/i18n/index.js'

// Mounts a component the way the page does: with the page's one translation
// instance installed. The locale is set first ("en" unless given).
export function mountPage(component, { locale = 'en', ...options } = {}) {
  i18n.global.locale.value = locale
  const global = options.global ?? {}
  return mount(component, {
    ...options,
    global: { ...global, plugins: [...(global.plugins ?? []), i18n] },
  })
}
