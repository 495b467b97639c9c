import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import nativeTables from './plugins/nativeTables.js'

// One module script and one style sheet, as the program embeds them.
export default defineConfig({
  // The cipher list and the kept jobs come from the native tables at build
  // time (virtual:ciphers, virtual:kept-jobs).
  plugins: [vue(), nativeTables()],
  // The page uses the composition interface of vue-i18n only.
  define: {
    __VUE_I18N_FULL_INSTALL__: true,
    __VUE_I18N_LEGACY_API__: false,
    __INTLIFY_PROD_DEVTOOLS__: false,
  },
  base: '/',
  clearScreen: false,
  server: { port: 1421, strictPort: true },
  build: {
    target: 'es2022',
    cssCodeSplit: false,
    assetsInlineLimit: 100000000,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: { inlineDynamicImports: true, assetFileNames: 'assets/index-[hash][extname]' },
    },
  },
})
