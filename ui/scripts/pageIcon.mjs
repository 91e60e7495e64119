// The page icon (public/favicon.ico): the brand's mark drawn at 16, 24, 32,
// 48, 64 and 256 px, each image a PNG inside one ICO file.
//   node scripts/pageIcon.mjs     writes public/favicon.ico
// The file is kept in the repository; a unit test checks that it is what
// this script draws, so a change of the mark needs a new run.
import { writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { deflateSync } from 'node:zlib'
import { MARK_BOX, MARK_GRADIENT, MARK_STROKES, MARK_STROKE_WIDTH } from '../src/brandMark.js'

export const ICON_SIZES = [16, 24, 32, 48, 64, 256]
const SUBSAMPLES = 4 // per axis, for smooth edges

const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16))

function insideRoundedSquare(x, y) {
  const { x: left, y: top, size, radius } = MARK_BOX
  const dx = Math.max(left + radius - x, 0, x - (left + size - radius))
  const dy = Math.max(top + radius - y, 0, y - (top + size - radius))
  return x >= left && x <= left + size && y >= top && y <= top + size && dx * dx + dy * dy <= radius * radius
}

function onStroke(x, y) {
  const half = MARK_STROKE_WIDTH / 2
  return MARK_STROKES.some(([[x0, y0], [x1, y1]]) => {
    const vx = x1 - x0
    const vy = y1 - y0
    const t = Math.min(1, Math.max(0, ((x - x0) * vx + (y - y0) * vy) / (vx * vx + vy * vy)))
    return Math.hypot(x - (x0 + t * vx), y - (y0 + t * vy)) <= half
  })
}

// RGBA rows, top to bottom: the mark in the dark scheme's colours (the
// client's steel blue), white strokes, transparent outside the square.
export function drawMark(size) {
  const [from, to] = MARK_GRADIENT.dark.map(rgb)
  const pixels = Buffer.alloc(size * size * 4)
  const scale = MARK_BOX.size / size
  for (let py = 0; py < size; py += 1) {
    for (let px = 0; px < size; px += 1) {
      let cover = 0
      let white = 0
      for (let sy = 0; sy < SUBSAMPLES; sy += 1) {
        for (let sx = 0; sx < SUBSAMPLES; sx += 1) {
          const x = MARK_BOX.x + (px + (sx + 0.5) / SUBSAMPLES) * scale
          const y = MARK_BOX.y + (py + (sy + 0.5) / SUBSAMPLES) * scale
          if (!insideRoundedSquare(x, y)) continue
          cover += 1
          if (onStroke(x, y)) white += 1
        }
      }
      const o = (py * size + px) * 4
      if (cover === 0) continue
      const t = (px + py + 1) / (2 * size) // along the gradient's diagonal
      const shade = (i) => from[i] + (to[i] - from[i]) * t
      const w = white / cover
      for (let i = 0; i < 3; i += 1) pixels[o + i] = Math.round(shade(i) * (1 - w) + 255 * w)
      pixels[o + 3] = Math.round((255 * cover) / (SUBSAMPLES * SUBSAMPLES))
    }
  }
  return pixels
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
  return c >>> 0
})
function crc32(bytes) {
  let c = 0xffffffff
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}

function chunk(type, data) {
  const head = Buffer.alloc(8)
  head.writeUInt32BE(data.length, 0)
  head.write(type, 4, 'latin1')
  const crc = Buffer.alloc(4)
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0)
  return Buffer.concat([head, data, crc])
}

export function encodePng(size, rgba) {
  const header = Buffer.alloc(13)
  header.writeUInt32BE(size, 0)
  header.writeUInt32BE(size, 4)
  header.set([8, 6, 0, 0, 0], 8) // 8 bits, RGBA, deflate, no filter method, no interlace
  const rows = Buffer.alloc(size * (size * 4 + 1))
  for (let y = 0; y < size; y += 1) rgba.copy(rows, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4)
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ])
}

export function pageIcon(sizes = ICON_SIZES) {
  const images = sizes.map((size) => encodePng(size, drawMark(size)))
  const directory = Buffer.alloc(6 + 16 * sizes.length)
  directory.writeUInt16LE(0, 0)
  directory.writeUInt16LE(1, 2) // an icon
  directory.writeUInt16LE(sizes.length, 4)
  let offset = directory.length
  sizes.forEach((size, i) => {
    const e = 6 + 16 * i
    directory.writeUInt8(size >= 256 ? 0 : size, e) // 0 stands for 256
    directory.writeUInt8(size >= 256 ? 0 : size, e + 1)
    directory.writeUInt16LE(1, e + 4) // planes
    directory.writeUInt16LE(32, e + 6) // bits per pixel
    directory.writeUInt32LE(images[i].length, e + 8)
    directory.writeUInt32LE(offset, e + 12)
    offset += images[i].length
  })
  return Buffer.concat([directory, ...images])
}

export const PAGE_ICON_PATH = join(dirname(fileURLToPath(import.meta.url)), '..', 'public', 'favicon.ico')

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  writeFileSync(PAGE_ICON_PATH, pageIcon())
  console.log(`wrote ${PAGE_ICON_PATH}`)
}
