// Start-up of the page: the facade (when the host bridge is there), the
// language, then the application with its store and router.
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { i18n, negotiateLocale, applyLocale } from './i18n.js'
import { createAppRouter } from './router/index.js'
import { useGatewayStore } from './stores/gateway.js'
import './style.css'

async function start() {
  const bridge = globalThis.__PALLACOR__
  if (bridge) {
    const { createGateway } = await import('./gateway.js')
    const { gateway, initGateway } = createGateway(bridge)
    await initGateway()
    globalThis.gateway = gateway
  }
  const g = globalThis.gateway ?? null
  const productName = g?.brandData?.product?.name
  if (typeof productName === 'string' && productName !== '') document.title = productName
  applyLocale(negotiateLocale([g?.locale, ...(navigator.languages ?? [])]))

  const app = createApp(App)
  app.use(i18n)
  const pinia = createPinia()
  app.use(pinia)
  const router = createAppRouter(() => useGatewayStore(pinia))
  app.use(router)
  useGatewayStore(pinia).setRouter(router)
  app.mount('#app')
}

start()
