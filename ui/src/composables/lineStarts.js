// A row of parts that wraps between whole parts, some joined to the part
// before them by a separator ("v0.0.19 · You are using …"). The separator
// sits inside the part it leads (marked "joined"), so it can never end a
// line; where that part begins a line, or has nothing before it, it is
// marked data-line-start and its separator is hidden, so none starts a
// line either. Hidden, not removed: removing it would make the part
// narrower, which could let it fit back on the line above, where it would
// need its separator again, and so on with every resize.
import { onBeforeUnmount, onMounted, onUpdated } from 'vue'

// Parts on one line are centred on that line; parts on different lines lie
// a whole line apart.
const SAME_LINE_PX = 2

const middle = (el) => {
  const r = el.getBoundingClientRect()
  return (r.top + r.bottom) / 2
}
const rendered = (el) => el.getClientRects().length > 0

export function markLineStarts(row) {
  let previous = null
  for (const part of row.children) {
    if (!rendered(part)) continue
    if (part.classList.contains('joined')) {
      const starts = !previous || Math.abs(middle(part) - middle(previous)) > SAME_LINE_PX
      part.toggleAttribute('data-line-start', starts)
    }
    previous = part
  }
}

// Keeps the marks of the row in `rowRef` up to date: after each render of
// the component and whenever the row or one of its parts changes size
// (the window, the text beside the row, a font arriving).
export function useLineStarts(rowRef) {
  let observer = null
  const mark = () => {
    if (rowRef.value) markLineStarts(rowRef.value)
  }
  const observe = () => {
    observer?.disconnect()
    const row = rowRef.value
    if (!row || typeof ResizeObserver === 'undefined') return
    observer = new ResizeObserver(mark)
    observer.observe(row)
    for (const part of row.children) observer.observe(part)
  }
  const refresh = () => {
    observe()
    mark()
  }
  onMounted(refresh)
  onUpdated(refresh)
  onBeforeUnmount(() => observer?.disconnect())
}
