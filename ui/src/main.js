import { createApp } from 'vue'
import App from './App.vue'
import { i18n } from './i18n/index.js'
import { guardDocumentDrops } from './composables/useWindowDrop.js'
import './style.css'

guardDocumentDrops()
createApp(App).use(i18n).mount('#app')
