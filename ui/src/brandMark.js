// The brand's mark, shared by the header logo and the page icon: a rounded
// square with a diagonal gradient and a white "K" of round strokes, in the
// units of the logo's drawing (the mark sits at x 1..29, y 3..31).
export const MARK_BOX = { x: 1, y: 3, size: 28, radius: 8 }
export const MARK_STROKES = [
  [[9.5, 9.5], [9.5, 24.5]],
  [[9.5, 17.5], [17.5, 9.5]],
  [[12.5, 15], [20, 24.5]],
]
export const MARK_STROKE_WIDTH = 2.6
export const MARK_PATH = MARK_STROKES.map(([[x0, y0], [x1, y1]]) => `M${x0} ${y0}L${x1} ${y1}`).join('')
// Top-left and bottom-right colours of the gradient, by colour scheme.
export const MARK_GRADIENT = { dark: ['#4682b4', '#1e3a8a'], light: ['#000080', '#2a5f9e'] }
