import { describe, it, expect, vi, afterEach } from 'vitest'
import { defineComponent, effectScope, h, nextTick, withDirectives } from 'vue'
import { mount } from '@vue/test-utils'
import ActionOrb from '../../src/components/ActionOrb.vue'
import ScreenLayout from '../../src/components/ScreenLayout.vue'
import { usePolling } from '../../src/composables/actions.js'
import { vReveal } from '../../src/composables/reveal.js'
import { i18n } from '../../src/i18n.js'

afterEach(() => vi.useRealTimers())

describe('shared components', () => {
  it('draws the progress ring only when a progress is given', () => {
    const at55 = mount(ActionOrb, { props: { title: 'x', progress: 55 } })
    expect(Number(at55.find('.ring-bar').attributes('stroke-dashoffset'))).toBeCloseTo(260.12, 2)
    expect(Number(mount(ActionOrb, { props: { title: 'x', progress: 0 } }).find('.ring-bar').attributes('stroke-dashoffset'))).toBeCloseTo(578.05, 2)
    expect(mount(ActionOrb, { props: { title: 'x' } }).find('.orb-ring').exists()).toBe(false)
  })

  it('shows a message box only for a non-empty message, resolving codes', () => {
    const opts = { global: { plugins: [i18n] } }
    expect(mount(ScreenLayout, { ...opts, props: { message: '' } }).find('.error-box').exists()).toBe(false)
    expect(mount(ScreenLayout, { ...opts, props: { message: 'Plain words.' } }).find('.error-box').text()).toBe('Plain words.')
    const limit = mount(ScreenLayout, { ...opts, props: { message: 'ccd.device_limit', tone: 'warning' } }).find('.error-box')
    expect(limit.text()).not.toContain('ccd.device_limit')
    expect(limit.attributes('role')).toBe('status')
    expect(limit.classes()).toContain('tone-warning')
  })
})

describe('bringing a message into view', () => {
  it('scrolls when the message comes or changes for a cause, never for none or the same cause', async () => {
    const scrolled = vi.spyOn(Element.prototype, 'scrollIntoView').mockImplementation(() => {})
    try {
      const Line = defineComponent({
        props: { cause: { type: String, default: null }, text: { type: String, default: '' } },
        setup: (props) => () => withDirectives(h('p', props.text), [[vReveal, props.cause]]),
      })
      const line = mount(Line, { props: { cause: null, text: 'the list could not be loaded' } })
      expect(scrolled).not.toHaveBeenCalled()
      await line.setProps({ cause: 'rdp.open_failed', text: 'could not be opened' })
      expect(scrolled).toHaveBeenCalledTimes(1)
      expect(scrolled).toHaveBeenLastCalledWith({ block: 'nearest', inline: 'nearest' })
      await line.setProps({ text: 'could not be opened.' })
      expect(scrolled).toHaveBeenCalledTimes(1)
      await line.setProps({ cause: 'rdp.not_found' })
      expect(scrolled).toHaveBeenCalledTimes(2)
      mount(Line, { props: { cause: 'app.open_failed' } })
      await nextTick()
      expect(scrolled).toHaveBeenCalledTimes(3)
    } finally {
      scrolled.mockRestore()
    }
  })
})

describe('polling', () => {
  it('counts the interval from the end of each run and keeps one timer', async () => {
    vi.useFakeTimers()
    const starts = []
    let release
    const task = () => {
      starts.push(Date.now())
      return new Promise((r) => { release = r })
    }
    const scope = effectScope()
    const poller = scope.run(() => usePolling(task, 1000))
    poller.start()
    poller.start() // a run is in progress: no second one
    expect(starts.length).toBe(1)
    await vi.advanceTimersByTimeAsync(2500)
    release()
    await vi.advanceTimersByTimeAsync(999)
    expect(starts.length).toBe(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(starts.length).toBe(2)
    expect(starts[1] - starts[0]).toBe(3500)
    scope.stop() // the owner goes away
    release()
    await vi.advanceTimersByTimeAsync(5000)
    expect(starts.length).toBe(2)
  })
})
