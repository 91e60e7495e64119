// The facade as installed on the page by the start-up, or null outside the
// application. Read at the time of use, never cached.
export function currentGateway() {
  return globalThis.gateway ?? null
}
