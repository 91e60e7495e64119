// The window's own controls: the window is frameless, so the page's header
// asks the shell to close (hide), minimise and move it. These are host
// operations of the shell, not commands of the core.
function host(operation) {
  const bridge = globalThis.__PALLACOR__
  if (!bridge) return Promise.resolve()
  return Promise.resolve()
    .then(() => bridge.invoke(`plugin:window|${operation}`))
    .catch((e) => console.warn(`[window] ${operation} failed:`, e))
}

export const closeWindow = () => host('close')
export const minimizeWindow = () => host('minimize')
export const startDragging = () => host('start_dragging')
export const toggleMaximize = () => host('toggle_maximize')
