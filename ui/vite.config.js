import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// One module script and one style sheet, as the program embeds them.
export default defineConfig({
  plugins: [vue()],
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
