import { afterEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { mount } from '@vue/test-utils'
import { LANGUAGES } from '../src/i18n/languages.js'

// Each start is a fresh load of the translation set-up, with the stored
// choice and the web view's language given.
async function start({ stored, system }) {
  vi.resetModules()
  if (stored !== undefined) window.localStorage.setItem('locale', stored)
  vi.spyOn(navigator, 'language', 'get').mockReturnValue(system)
  const log = vi.spyOn(console, 'log').mockImplementation(() => {})
  const module = await import('../src/i18n/index.js')
  return { ...module, log: log.mock.calls }
}

afterEach(() => vi.resetModules())

describe('start locale', () => {
  it('takes a stored choice and logs nothing', async () => {
    const { i18n, log } = await start({ stored: 'it', system: 'fr-FR' })
    expect(i18n.global.locale.value).toBe('it')
    expect(log).toEqual([])
  })

  it.each([
    [undefined, 'pt-BR', 'pt-br', 'pt', 'pt'],
    [undefined, 'ja-JP', 'ja-jp', 'ja', 'en'],
    [undefined, 'pt_BR', 'pt_br', 'pt_br', 'en'],
    [undefined, 'de', 'de', 'de', 'de'],
    ['FR', 'nl-NL', 'nl-nl', 'nl', 'nl'],
    ['', 'es-ES', 'es-es', 'es', 'es'],
    ['klingon', 'en-GB', 'en-gb', 'en', 'en'],
  ])('stored %s and system %s: detected %s as %s, starts in %s', async (stored, system, tag, code, locale) => {
    const { i18n, log } = await start({ stored, system })
    expect(i18n.global.locale.value).toBe(locale)
    expect(log).toEqual([
      ['System language detected:', tag, '-> code:', code],
      ['Initial locale:', locale],
    ])
    // The start locale is not a choice: nothing is written, nothing removed.
    expect(window.localStorage.getItem('locale')).toBe(stored ?? null)
  })

  it('follows the locale in the document language', async () => {
    const { setLocale } = await start({ system: 'fr-FR' })
    await nextTick()
    expect(document.documentElement.lang).toBe('fr')
    setLocale('nl')
    await nextTick()
    expect(document.documentElement.lang).toBe('nl')
  })
})

describe('lookup', () => {
  it('falls back to English, then to the path or a default text, with placeholders filled', async () => {
    const { i18n } = await start({ stored: 'fr', system: 'fr-FR' })
    const { t } = i18n.global
    i18n.global.setLocaleMessage('xx', {})
    expect(t('app.version', { version: '4.0.0' })).toBe('v4.0.0')
    expect(t('account.profile.welcome', { username: 'Ana' })).toContain('Ana')
    i18n.global.locale.value = 'xx'
    expect(t('fileInfo.chunks', { count: 3 })).toBe('3 chunks')
    expect(t('no.such.path')).toBe('no.such.path')
    expect(t('no.such.path', 'Fallback text')).toBe('Fallback text')
    expect(t('encryption.transfer.emailPlaceholder')).toBe('recipient@example.com')
  })
})

describe('LanguageSelector', () => {
  async function mountSelector(stored) {
    const { i18n, SUPPORTED_LOCALES } = await start({ stored, system: 'en-US' })
    const { default: LanguageSelector } = await import('../src/components/LanguageSelector.vue')
    const wrapper = mount(
      { components: { LanguageSelector }, template: '<p class="probe">{{ $t("tabs.settings") }}</p><LanguageSelector />' },
      { global: { plugins: [i18n] } },
    )
    return { wrapper, i18n, SUPPORTED_LOCALES }
  }

  it("lists the native names in languages.js's order, whatever the language", async () => {
    const { wrapper, SUPPORTED_LOCALES } = await mountSelector('de')
    expect(SUPPORTED_LOCALES).toEqual(LANGUAGES.map((l) => l.code))
    const options = wrapper.findAll('.language-selector select.language-select option')
    expect(options.map((o) => o.attributes('value'))).toEqual(SUPPORTED_LOCALES)
    expect(options.map((o) => o.text())).toEqual(LANGUAGES.map((l) => l.name))
    expect(wrapper.find('select').element.value).toBe('de')
    expect(wrapper.find('select').attributes('aria-label')).toBeTruthy()
  })

  it('switches every text at once and keeps the choice', async () => {
    const { wrapper, i18n } = await mountSelector('fr')
    const french = wrapper.find('.probe').text()
    await wrapper.find('select').setValue('de')
    expect(i18n.global.locale.value).toBe('de')
    expect(window.localStorage.getItem('locale')).toBe('de')
    expect(wrapper.find('.probe').text()).not.toBe(french)
    expect(wrapper.find('.probe').text()).toBe(i18n.global.t('tabs.settings'))

    // The next start opens in German, whatever the system says.
    const next = await start({ system: 'it-IT' })
    expect(next.i18n.global.locale.value).toBe('de')
  })
})
