import { describe, expect, it } from 'vitest';
import { formatPrecise, partAt, partSpans, waveColumns, waveGain } from './geometry';
import { parsePeaks } from './useTimeline';

describe('timeline geometry', () => {
  it('folds the buckets into the canvas columns, each keeping its extremes', () => {
    const peaks = new Int8Array([-1, 1, -50, 60, -2, 2, -128, 127]);
    expect(waveColumns(peaks, 2)).toEqual({ min: new Int8Array([-50, -128]), max: new Int8Array([60, 127]) });
    // More columns than buckets: each bucket fills the columns it spans, none stays empty.
    const wide = waveColumns(peaks, 8);
    expect([...wide.max]).toEqual([1, 1, 60, 60, 2, 2, 127, 127]);
    expect(waveColumns(new Int8Array(0), 4)).toEqual({ min: new Int8Array(4), max: new Int8Array(4) });
  });

  it.each([
    [[-16, 16], 0.92 * 8],
    [[-2, 1], 8],
    [[-128, 127], 1],
    [[0, 0], 1],
  ])('lifts a quiet waveform %j by %d, within a limit', (values, gain) => {
    expect(waveGain(new Int8Array(values))).toBeCloseTo(gain, 5);
  });

  it('reads whole (min, max) pairs of a peaks file, no more than announced', () => {
    const bytes = new Int8Array([-1, 1, -2, 2, -3]).buffer;
    expect([...parsePeaks(bytes, 10)]).toEqual([-1, 1, -2, 2]);
    expect([...parsePeaks(bytes, 1)]).toEqual([-1, 1]);
    expect([...parsePeaks(bytes, undefined)]).toEqual([-1, 1, -2, 2]);
  });

  it('makes the parts between the cuts and finds the part of a time', () => {
    const spans = partSpans({ basis: 'exact', cuts: [10, 20], parts: [10, 10, 5] }, 25);
    expect(spans.map((s) => [s.start, s.end, s.length])).toEqual([
      [0, 10, 10],
      [10, 20, 10],
      [20, 25, 5],
    ]);
    expect([0, 9.99, 10, 19, 20, 25, 99].map((t) => partAt(spans, t))).toEqual([0, 0, 1, 1, 2, 2, 2]);
    // Cuts outside the file are dropped, and the lengths then come from the cuts.
    const clipped = partSpans({ basis: 'exact', cuts: [10, 30], parts: [10, 20, 1] }, 25);
    expect(clipped.map((s) => s.length)).toEqual([10, 15]);
    expect(partSpans(null, 25)).toEqual([]);
    expect(partAt([], 3)).toBe(-1);
  });

  it.each([
    [0, '0:00.0'],
    [20.449, '0:20.4'],
    [59.96, '1:00.0'],
    [3725.25, '1:02:05.3'],
    [-3, '0:00.0'],
  ])('shows %s s as %s', (seconds, text) => {
    expect(formatPrecise(seconds)).toBe(text);
  });
});
