// The window's size from the content of the current screen (CSS pixels).
// The window stays one workplace column wide while the list fits in height
// and grows to two or three columns only when one would need more height
// than the screen offers, and only when the extra column lowers it.
export const DEFAULT_WIDTH = 448
export const DEFAULT_HEIGHT = 720
const COLUMN_WIDTH = 448
const MAX_WIDTH = 1024
const MIN_HEIGHT = 460
const SCREEN_MARGIN = 32
const VERTICAL_ALLOWANCE = 24 // the two 12 px paddings of the screen
const MAX_COLUMNS = 3
const MIN_COLUMN_WIDTH = 260
const SIDE_SPACING = 52
const COLUMN_GAP = 12
export const ROW_HEIGHT = 58
export const TENANT_HEADER_HEIGHT = 22
export const ROW_GAP = 4
const FEWER_COLUMNS_HEADROOM = 48

export function fitHeight(content, header, footer, maximum = DEFAULT_HEIGHT) {
  if (![content, header, footer].every(Number.isFinite)) return DEFAULT_HEIGHT
  const wanted = Math.max(MIN_HEIGHT, Math.ceil(content + VERTICAL_ALLOWANCE + header + footer))
  return Math.min(wanted, Math.max(MIN_HEIGHT, maximum))
}

export const maxFitHeight = (available) => Math.max(MIN_HEIGHT, Math.floor(available) - SCREEN_MARGIN)

export function widthForColumns(c, maxWidth) {
  const w = c <= 1 ? COLUMN_WIDTH : Math.min(MAX_WIDTH, COLUMN_WIDTH * c)
  return Math.max(COLUMN_WIDTH, Math.min(w, maxWidth))
}

export const columnWidth = (width, c) => (width - SIDE_SPACING - (c - 1) * COLUMN_GAP) / c

export function workplaceListHeight(layout, columns) {
  if (!layout || !layout.groups || layout.groups.length === 0) return 0
  const n = Math.max(1, Math.floor(columns))
  let rows = 0
  let height = 0
  for (const files of layout.groups) {
    if (layout.headers) {
      rows += 1
      height += TENANT_HEADER_HEIGHT
    }
    const lines = Math.ceil(files / n)
    rows += lines
    height += ROW_HEIGHT * lines
  }
  return height + ROW_GAP * Math.max(0, rows - 1)
}

export function fitScreenSize(m) {
  const maxHeight = maxFitHeight(m.availHeight)
  const maxWidth = Math.max(COLUMN_WIDTH, Math.min(MAX_WIDTH, Math.floor(m.availWidth) - SCREEN_MARGIN))
  const height = (content) => fitHeight(content, m.headerHeight, m.footerHeight, maxHeight)
  if (!m.layout || !m.layout.groups || m.layout.groups.length === 0) {
    return { width: COLUMN_WIDTH, height: height(m.contentHeight), columns: 1 }
  }
  const current = Math.max(1, Math.floor(m.columns || 1))
  const base = m.contentHeight - workplaceListHeight(m.layout, current)
  // The fewest columns among those that need the least height: a column
  // that does not lower the height only makes the window wider.
  let best = null
  let bestTotal = Infinity
  for (let c = 1; c <= MAX_COLUMNS; c += 1) {
    const width = widthForColumns(c, maxWidth)
    if (c > 1 && columnWidth(width, c) < MIN_COLUMN_WIDTH) break
    const needed = base + workplaceListHeight(m.layout, c)
    const total = Math.ceil(needed + VERTICAL_ALLOWANCE + m.headerHeight + m.footerHeight)
    if (total >= bestTotal) continue
    best = { width, height: height(needed), columns: c }
    bestTotal = total
    if (total + (c < current ? FEWER_COLUMNS_HEADROOM : 0) <= maxHeight) return best
  }
  return best
}

const TIP_MARGIN = 8

// Above the anchor when there is room, else below; never outside the
// viewport's sides.
export function placeTooltip(anchor, tip, viewport) {
  const centre = anchor.left + anchor.width / 2
  const x = Math.min(Math.max(TIP_MARGIN, centre - tip.width / 2), Math.max(TIP_MARGIN, viewport.width - tip.width - TIP_MARGIN))
  const above = anchor.top - TIP_MARGIN - tip.height
  if (above >= TIP_MARGIN) return { x, y: above, below: false }
  return { x, y: anchor.top + anchor.height + TIP_MARGIN, below: true }
}
