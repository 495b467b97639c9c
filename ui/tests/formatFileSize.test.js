import { describe, expect, it } from 'vitest'
import { formatFileSize } from '../src/utils/formatFileSize.js'

describe('formatFileSize', () => {
  it.each([
    [0, '0 Bytes'],
    [1, '1 Bytes'],
    [999, '999 Bytes'],
    [1000, '1 KB'],
    [1005, '1 KB'], // 1.005 * 100 lies just below 100.5 in double precision
    [1010, '1.01 KB'],
    [1536, '1.54 KB'],
    [999994, '999.99 KB'],
    [999999, '1000 KB'],
    [1000000, '1 MB'],
    [1048576, '1.05 MB'],
    [123456789, '123.46 MB'],
    [999999999, '1000 MB'],
    [1000000000, '1 GB'],
    [1e12, '1000 GB'],
    [1.5e12, '1500 GB'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text)
  })

  it.each([[-1], [NaN], [Infinity], [undefined], [null], ['abc']])('%s reads as no bytes', (value) => {
    expect(formatFileSize(value)).toBe('0 Bytes')
  })
})
