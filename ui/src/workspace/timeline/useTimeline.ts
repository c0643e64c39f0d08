// Loads a file's timeline: asks `get_timeline` again and again until the
// service says it is complete, and fetches the waveform peaks once they are
// ready. Everything belongs to one path: picking another file (or none)
// abandons the polling and the peaks download and drops what was shown, and
// answers that arrive for the old file afterwards are ignored.

import { useEffect, useState } from 'react';
import { fetchBytes } from '../../bridge';
import { call } from '../../commands';
import { normalizeError } from '../../errors';
import type { AppError } from '../../types';
import type { Timeline } from '../../types';

/** How often the timeline is asked for while it is being built. */
export const POLL_MS = 250;
/** After this many quick polls the interval grows, for a file that takes long. */
const QUICK_POLLS = 40;
const SLOW_POLL_MS = 1000;

export interface TimelineView {
  /** The path this view belongs to. */
  path: string | null;
  timeline: Timeline | null;
  /** The waveform: `buckets` pairs of (min, max) signed 8-bit sample values. */
  peaks: Int8Array | null;
  /** The peaks file was announced but could not be read. */
  peaksFailed: boolean;
  /** `get_timeline` itself failed: nothing can be drawn. */
  error: AppError | null;
}

const empty = (path: string | null): TimelineView => ({
  path,
  timeline: null,
  peaks: null,
  peaksFailed: false,
  error: null,
});

/** The (min, max) pairs of a peaks file; a trailing odd byte or a short file keeps what is whole. */
export function parsePeaks(bytes: ArrayBuffer, buckets: number | undefined): Int8Array {
  const all = new Int8Array(bytes);
  const whole = Math.floor(all.length / 2) * 2;
  const wanted = typeof buckets === 'number' && buckets > 0 ? Math.min(buckets * 2, whole) : whole;
  return all.subarray(0, wanted);
}

// The last file's timeline outlives the view, so coming back from another
// view shows it at once (it is asked for again, and kept when unchanged).
let kept: TimelineView | null = null;

const start = (path: string | null): TimelineView => (path && kept?.path === path ? kept : empty(path));

export function useTimeline(path: string | null, enabled = true): TimelineView {
  const [view, setView] = useState<TimelineView>(() => start(path));

  useEffect(() => {
    const first = start(path);
    setView(first);
    if (!path || !enabled) return undefined;
    let alive = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let polls = 0;
    let peaksUrl: string | null = first.peaks && first.timeline?.peaks?.url ? first.timeline.peaks.url : null;
    const abort = new AbortController();

    const loadPeaks = (url: string, buckets: number | undefined) => {
      peaksUrl = url;
      fetchBytes(url, abort.signal).then(
        (bytes) => {
          if (alive) setView((v) => ({ ...v, peaks: parsePeaks(bytes, buckets) }));
        },
        () => {
          if (alive) setView((v) => ({ ...v, peaksFailed: true }));
        },
      );
    };

    const poll = async () => {
      let reply: Timeline;
      try {
        reply = await call('get_timeline', { path });
      } catch (failure) {
        if (alive) setView((v) => ({ ...v, error: normalizeError(failure) }));
        return;
      }
      if (!alive) return;
      if (!reply || typeof reply !== 'object') {
        setView((v) => ({ ...v, error: normalizeError(reply) }));
        return;
      }
      setView((v) => ({ ...v, timeline: reply }));
      const peaks = reply.peaks;
      if (peaks?.state === 'ready' && typeof peaks.url === 'string' && peaks.url !== peaksUrl) {
        loadPeaks(peaks.url, peaks.buckets);
      }
      if (!reply.complete) {
        polls += 1;
        timer = setTimeout(() => void poll(), polls < QUICK_POLLS ? POLL_MS : SLOW_POLL_MS);
      }
    };
    void poll();

    return () => {
      alive = false;
      if (timer !== undefined) clearTimeout(timer);
      abort.abort();
    };
  }, [path, enabled]);

  useEffect(() => {
    // Kept while a file is shown; no file (removed, or none yet) forgets it.
    kept = view.path ? view : null;
  }, [view]);

  // A render between a change of path and the effect must not show the old file's timeline.
  return view.path === path ? view : start(path);
}
