import { describe, it, expect } from 'vitest'
import { fitHeight, fitScreenSize, placeTooltip, workplaceListHeight } from '../../src/shell/windowFit.js'

const HEADER = 53
const FOOTER = 36
// 14 workplaces of one tenant under 300 px of other content, one column now.
const oneTenant = { groups: [14], headers: false }
const dashboard = (availWidth, availHeight, columns = 1) => fitScreenSize({
  contentHeight: 300 + workplaceListHeight(oneTenant, columns),
  headerHeight: HEADER,
  footerHeight: FOOTER,
  layout: oneTenant,
  columns,
  availWidth,
  availHeight,
})

describe('window fitting', () => {
  it('estimates the workplace list by rows, headers and gaps', () => {
    expect([1, 2, 3].map((c) => workplaceListHeight(oneTenant, c))).toEqual([864, 430, 306])
    expect(workplaceListHeight({ groups: [2, 1], headers: true }, 2)).toEqual(22 + 58 + 22 + 58 + 3 * 4)
    expect(workplaceListHeight({ groups: [1], headers: false }, 1)).toBe(58)
    expect(workplaceListHeight(null, 1)).toBe(0)
  })

  it('fits single-column screens to their content within the screen', () => {
    const preflight = fitScreenSize({ contentHeight: 500, headerHeight: HEADER, footerHeight: FOOTER, layout: null, columns: 1, availWidth: 1920, availHeight: 1040 })
    expect(preflight).toEqual({ width: 448, height: 613, columns: 1 })
    expect(fitHeight(5000, HEADER, FOOTER, 1040 - 32)).toBe(1008)
    expect(fitHeight(10, HEADER, FOOTER, 300)).toBe(460)
    // Without a maximum the height stops at 720.
    expect(fitHeight(500, HEADER, FOOTER)).toBe(613)
    expect(fitHeight(5000, HEADER, FOOTER)).toBe(720)
  })

  // A dashboard with one workplace (and one web application) that is taller
  // than the screen: more columns cannot lower it, so the window stays one
  // column wide, also when it had been widened before.
  const oneWorkplace = { groups: [1], headers: false }
  const many = { groups: [40], headers: false }
  it.each([
    ['1280x800, one workplace', oneWorkplace, 700, 1280, 800, 1, { width: 448, height: 768, columns: 1 }],
    ['1280x800, one workplace, was three columns', oneWorkplace, 700, 1280, 800, 3, { width: 448, height: 768, columns: 1 }],
    ['1366x768, one workplace', oneWorkplace, 700, 1366, 768, 1, { width: 448, height: 736, columns: 1 }],
    ['1366x768, one workplace, was two columns', oneWorkplace, 700, 1366, 768, 2, { width: 448, height: 736, columns: 1 }],
    // It fits in one column, though without the 48 px kept for going back.
    ['fits one column just, was two columns', oneWorkplace, 600, 1920, 771 + 32 + 10, 2, { width: 448, height: 771, columns: 1 }],
    // Every column lowers the height, none fits: the least height wins.
    ['40 workplaces on 1920x800', many, 300, 1920, 800, 1, { width: 1024, height: 768, columns: 3 }],
    ['two workplaces, two columns lower it', { groups: [2], headers: false }, 700, 1280, 800, 1, { width: 896, height: 768, columns: 2 }],
  ])('%s', (_, layout, otherContent, availWidth, availHeight, columns, expected) => {
    expect(fitScreenSize({
      contentHeight: otherContent + workplaceListHeight(layout, columns),
      headerHeight: HEADER,
      footerHeight: FOOTER,
      layout,
      columns,
      availWidth,
      availHeight,
    })).toEqual(expected)
  })

  it('widens to more columns only when one column would need more height than the screen has', () => {
    expect(dashboard(1920, 1080)).toEqual({ width: 896, height: 843, columns: 2 })
    expect(dashboard(1920, 800)).toEqual({ width: 1024, height: 719, columns: 3 })
    expect(dashboard(700, 800)).toEqual({ width: 668, height: 768, columns: 2 })
    // One column needs 1277 px; going back to it from two needs 48 px more.
    expect(dashboard(1920, 1277 + 32, 1).columns).toBe(1)
    expect(dashboard(1920, 1277 + 32, 2).columns).toBe(2)
    expect(dashboard(1920, 1277 + 32 + 48, 2)).toEqual({ width: 448, height: 1277, columns: 1 })
  })
})

describe('tooltip placement', () => {
  const viewport = { width: 448, height: 720 }
  it('sits above the anchor, centred, and inside the window', () => {
    expect(placeTooltip({ left: 200, top: 300, width: 48, height: 20 }, { width: 100, height: 30 }, viewport)).toEqual({ x: 174, y: 262, below: false })
    expect(placeTooltip({ left: 0, top: 300, width: 20, height: 20 }, { width: 100, height: 30 }, viewport).x).toBe(8)
    expect(placeTooltip({ left: 430, top: 300, width: 18, height: 20 }, { width: 100, height: 30 }, viewport).x).toBe(340)
  })
  it('goes below when there is no room above', () => {
    expect(placeTooltip({ left: 10, top: 20, width: 28, height: 28 }, { width: 60, height: 30 }, viewport)).toEqual({ x: 8, y: 56, below: true })
  })
})
