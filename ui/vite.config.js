import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import VueI18nPlugin from '@intlify/unplugin-vue-i18n/vite'

const here = (p) => fileURLToPath(new URL(p, import.meta.url))

// The page runs under a policy without 'unsafe-eval': the catalogues are
// compiled to message functions at build time and only vue-i18n's runtime
// (which has no message compiler and never evaluates text) ships.
export default defineConfig({
  plugins: [
    vue(),
    VueI18nPlugin({
      include: [here('./src/locales/*.json')],
      runtimeOnly: true,
      strictMessage: false,
      escapeHtml: false,
      fullInstall: false,
      dropMessageCompiler: true,
    }),
  ],
  base: '/',
  build: {
    outDir: process.env.PALLACOR_UI_OUT || 'dist',
    emptyOutDir: true,
    // Inline data URLs would need 'self'-less sources; keep every asset a file.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    rollupOptions: {
      output: {
        // The libraries in a chunk of their own, which the start page
        // preloads and every screen's chunk shares.
        manualChunks: (id) => (id.includes('/node_modules/') ? 'vendor' : undefined),
      },
    },
  },
  test: {
    environment: 'happy-dom',
    // The route tests load the screens' components on first navigation;
    // on a machine shared by several builds that compile can pass 5 s.
    testTimeout: 20000,
    include: ['tests/unit/**/*.test.js'],
  },
})
