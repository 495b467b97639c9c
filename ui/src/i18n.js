import { createI18n } from 'vue-i18n'

const messages = {
  en: {
    app: {
      tagline: 'Encrypt and decrypt your files securely',
      version: 'Version {version}',
    },
  },
}

function initialLocale() {
  const saved = window.localStorage.getItem('locale')
  return saved && messages[saved] ? saved : 'en'
}

export const i18n = createI18n({
  legacy: false,
  locale: initialLocale(),
  fallbackLocale: 'en',
  messages,
})
