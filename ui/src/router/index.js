// The route table (hash history: the web view always stays on index.html)
// and the guard every navigation passes.
import { createRouter, createWebHashHistory } from 'vue-router'
import { guardTarget } from './routeRules.js'

export const routes = [
  { path: '/', redirect: '/login' },
  { path: '/login', name: 'login', component: () => import('../views/LoginView.vue') },
  { path: '/preflight', name: 'preflight', component: () => import('../views/PreflightView.vue'), meta: { requiresAuth: true } },
  {
    path: '/dashboard',
    name: 'dashboard',
    component: () => import('../views/DashboardView.vue'),
    meta: { requiresAuth: true, requiresVpn: true },
  },
  {
    path: '/disconnecting',
    name: 'disconnecting',
    component: () => import('../views/DisconnectingView.vue'),
    meta: { requiresAuth: true },
  },
  { path: '/support', name: 'support', component: () => import('../views/SupportView.vue'), meta: { noAuth: true } },
]

export function createAppRouter(getStore, history = createWebHashHistory()) {
  const router = createRouter({ history, routes })
  router.beforeEach((to) => guardTarget(to, getStore()))
  return router
}
