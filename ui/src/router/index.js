// The route table (hash history: the web view always stays on index.html)
// and the guard every navigation passes.
import { createRouter, createWebHashHistory } from 'vue-router'
import { guardTarget } from './routeRules.js'

// A screen's component is loaded the first time it is asked for, and that
// load is kept: asked again, it is already there.
function screen(load) {
  let loading = null
  return () => {
    loading ??= load().catch((e) => {
      loading = null
      throw e
    })
    return loading
  }
}

export const routes = [
  { path: '/', redirect: '/login' },
  { path: '/login', name: 'login', component: screen(() => import('../views/LoginView.vue')) },
  {
    path: '/preflight',
    name: 'preflight',
    component: screen(() => import('../views/PreflightView.vue')),
    meta: { requiresAuth: true },
  },
  {
    path: '/dashboard',
    name: 'dashboard',
    component: screen(() => import('../views/DashboardView.vue')),
    meta: { requiresAuth: true, requiresVpn: true },
  },
  {
    path: '/disconnecting',
    name: 'disconnecting',
    component: screen(() => import('../views/DisconnectingView.vue')),
    meta: { requiresAuth: true },
  },
  { path: '/support', name: 'support', component: screen(() => import('../views/SupportView.vue')), meta: { noAuth: true } },
]

// Loads every screen's component. The core names the next screen and its
// flows follow at once: a navigation that still had a file to load would
// leave the current screen to show those flows meanwhile (the dashboard
// without its session while the disconnecting screen loads). Resolves when
// all are there; a failed load is left to the navigation that needs it.
export function loadScreens() {
  return Promise.all(routes.filter((r) => r.component).map((r) => r.component().catch(() => null)))
}

// Once the first screen shows, the others are loaded, so that every later
// navigation is decided without waiting for a file.
export function createAppRouter(getStore, history = createWebHashHistory()) {
  const router = createRouter({ history, routes })
  router.beforeEach((to) => guardTarget(to, getStore()))
  router.isReady().then(loadScreens, () => {})
  return router
}
