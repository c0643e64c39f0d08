// Pure geometry of the timeline: where a time falls on the track, which part
// holds a time, the parts' spans, and the waveform's columns.

import type { CutPrediction as Prediction } from '../../types';

/** A time as a fraction of the track, clamped to [0, 1]. */
export function fraction(seconds: number, duration: number): number {
  if (!(duration > 0) || !Number.isFinite(seconds)) return 0;
  return Math.min(1, Math.max(0, seconds / duration));
}

export interface PartSpan {
  index: number;
  start: number;
  end: number;
  length: number;
}

/**
 * The parts between the predicted cuts. Their lengths are the prediction's
 * own when it gives one per part (they may differ from end - start where the
 * file's streams start at different times), otherwise end - start.
 */
export function partSpans(prediction: Prediction | null | undefined, duration: number): PartSpan[] {
  if (!prediction) return [];
  const cuts = prediction.cuts.filter((c) => Number.isFinite(c) && c > 0 && c < duration);
  const bounds = [0, ...cuts, duration];
  const spans: PartSpan[] = [];
  for (let i = 0; i + 1 < bounds.length; i++) {
    const start = bounds[i];
    const end = bounds[i + 1];
    const given = cuts.length === prediction.cuts.length ? prediction.parts[i] : undefined;
    spans.push({
      index: i,
      start,
      end,
      length: typeof given === 'number' && Number.isFinite(given) ? given : end - start,
    });
  }
  return spans;
}

/** The index of the part that holds a time (a cut starts the next part). */
export function partAt(spans: readonly PartSpan[], seconds: number): number {
  let lo = 0;
  let hi = spans.length - 1;
  if (hi < 0) return -1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (spans[mid].start <= seconds) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/**
 * The waveform's columns for a canvas `width` device pixels wide: for column
 * x the lowest and highest sample value of the buckets it covers (−128..127).
 * One pass over the buckets whatever the width.
 */
export function waveColumns(peaks: Int8Array, width: number): { min: Int8Array; max: Int8Array } {
  const buckets = Math.floor(peaks.length / 2);
  const columns = Math.max(0, Math.floor(width));
  const min = new Int8Array(columns);
  const max = new Int8Array(columns);
  if (buckets === 0 || columns === 0) return { min, max };
  min.fill(127);
  max.fill(-128);
  const seen = new Uint8Array(columns);
  for (let b = 0; b < buckets; b++) {
    const lo = peaks[2 * b];
    const hi = peaks[2 * b + 1];
    // A bucket spans columns [first, last] of the canvas.
    const first = Math.floor((b * columns) / buckets);
    const last = Math.max(first, Math.ceil(((b + 1) * columns) / buckets) - 1);
    for (let x = first; x <= last && x < columns; x++) {
      if (lo < min[x]) min[x] = lo;
      if (hi > max[x]) max[x] = hi;
      seen[x] = 1;
    }
  }
  for (let x = 0; x < columns; x++) {
    if (!seen[x]) {
      min[x] = 0;
      max[x] = 0;
    }
  }
  return { min, max };
}

/** A time as the pointer readout shows it: m:ss.s, or h:mm:ss.s. */
export function formatPrecise(seconds: number): string {
  const tenths = Math.max(0, Math.round((Number.isFinite(seconds) ? seconds : 0) * 10));
  const whole = Math.floor(tenths / 10);
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  const tail = `${String(s).padStart(2, '0')}.${tenths % 10}`;
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${tail}` : `${m}:${tail}`;
}

/**
 * The gain that makes the loudest bucket fill most of the waveform's height,
 * at most `limit` so that a nearly silent file does not look loud.
 */
export function waveGain(peaks: Int8Array, limit = 8): number {
  let loudest = 0;
  for (let i = 0; i < peaks.length; i++) {
    const v = peaks[i] < 0 ? -peaks[i] : peaks[i];
    if (v > loudest) loudest = v;
  }
  if (loudest === 0) return 1;
  return Math.max(1, Math.min(limit, (0.92 * 128) / loudest));
}
