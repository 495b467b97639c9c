import { defineConfig, mergeConfig } from 'vitest/config'
import viteConfig from './vite.config.js'

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      environment: 'happy-dom',
      include: ['tests/**/*.test.js'],
      setupFiles: ['tests/setup.js'],
      // A guard against hangs, not a speed limit: the whole-catalogue tests
      // take seconds of CPU, and many workers share a busy machine.
      testTimeout: 30000,
    },
  }),
)
