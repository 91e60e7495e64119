import { describe, it, expect } from 'vitest'
import { readFileSync } from 'node:fs'
import { inflateSync } from 'node:zlib'
import { ICON_SIZES, PAGE_ICON_PATH, pageIcon } from '../../scripts/pageIcon.mjs'

// The images an ICO file lists, each with its directory size and the size
// and centre pixel of the PNG it holds.
function readIco(bytes) {
  expect(bytes.readUInt16LE(0)).toBe(0)
  expect(bytes.readUInt16LE(2)).toBe(1)
  const images = []
  for (let i = 0; i < bytes.readUInt16LE(4); i += 1) {
    const e = 6 + 16 * i
    const listed = bytes.readUInt8(e) || 256
    const png = bytes.subarray(bytes.readUInt32LE(e + 12), bytes.readUInt32LE(e + 12) + bytes.readUInt32LE(e + 8))
    expect(png.subarray(1, 4).toString('latin1')).toBe('PNG')
    const width = png.readUInt32BE(16)
    const idat = png.indexOf('IDAT', 0, 'latin1')
    const rows = inflateSync(png.subarray(idat + 4, idat + 4 + png.readUInt32BE(idat - 4)))
    const centre = (width / 2) * (width * 4 + 1) + 1 + (width / 2) * 4
    images.push({ listed, width, height: png.readUInt32BE(20), rows: rows.length, alpha: rows[centre + 3] })
  }
  return images
}

describe('page icon', () => {
  it('holds the brand mark at 16, 24, 32, 48, 64 and 256 px', () => {
    const images = readIco(readFileSync(PAGE_ICON_PATH))
    expect(images.map((i) => [i.listed, i.width, i.height])).toEqual(ICON_SIZES.map((s) => [s, s, s]))
    for (const image of images) {
      expect(image.rows).toBe(image.height * (image.width * 4 + 1))
      expect(image.alpha).toBe(255) // the mark fills the middle
    }
    expect(ICON_SIZES).toEqual([16, 24, 32, 48, 64, 256])
  })

  it('is the file that the mark draws (run scripts/pageIcon.mjs after changing it)', () => {
    expect(readFileSync(PAGE_ICON_PATH).equals(pageIcon())).toBe(true)
  })
})
