// The dashboard's counters: rates from the difference of two samples of the
// core's byte counters every 2 s, and the latency every 5 s, while the
// tunnel is up.
import { ref, watch } from 'vue'
import { useGatewayStore } from '../stores/gateway.js'
import { usePolling } from './actions.js'

const STATS_MS = 2000
const PING_MS = 5000

export function useTrafficStats(active) {
  const store = useGatewayStore()
  const downloadSpeed = ref(0)
  const uploadSpeed = ref(0)
  const totalDown = ref(0)
  const totalUp = ref(0)
  const latencyMs = ref(null)
  let previous = null

  async function sampleCounters() {
    const r = await store.getStats()
    if (!r?.ok || !r.data) return
    const now = Date.now()
    const bytesIn = Number(r.data.bytesIn) || 0
    const bytesOut = Number(r.data.bytesOut) || 0
    totalDown.value = bytesIn
    totalUp.value = bytesOut
    if (previous && now - previous.at > 0) {
      const seconds = (now - previous.at) / 1000
      // A restarted service starts its counters again: never a negative rate.
      downloadSpeed.value = Math.max(0, (bytesIn - previous.bytesIn) / seconds)
      uploadSpeed.value = Math.max(0, (bytesOut - previous.bytesOut) / seconds)
    }
    previous = { bytesIn, bytesOut, at: now }
  }

  async function sampleLatency() {
    let value = null
    try {
      const r = await store.getPing()
      if (r?.ok && r.data && Number.isFinite(r.data.latencyMs)) value = r.data.latencyMs
    } catch {
      value = null
    }
    latencyMs.value = value
  }

  const counters = usePolling(sampleCounters, STATS_MS)
  const ping = usePolling(sampleLatency, PING_MS)

  watch(
    active,
    (on) => {
      if (on) {
        downloadSpeed.value = 0
        uploadSpeed.value = 0
        totalDown.value = 0
        totalUp.value = 0
        previous = null
        latencyMs.value = store.network?.latencyMs ?? null
        counters.start()
        ping.start()
      } else {
        counters.stop()
        ping.stop()
        latencyMs.value = null
      }
    },
    { immediate: true },
  )

  watch(
    () => store.network?.latencyMs,
    (value) => {
      if (value !== null && value !== undefined && latencyMs.value === null) latencyMs.value = value
    },
  )

  return { downloadSpeed, uploadSpeed, totalDown, totalUp, latencyMs }
}
