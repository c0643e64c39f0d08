// The split workspace's timeline: thumbnails, the waveform, the silences and
// the predicted cuts of the loaded file, so the user sees where every cut
// will fall before pressing Start. Each piece draws as soon as the service
// has it; a piece that fails shows a short note and the rest still draws.

import { memo, useCallback, useEffect, useId, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { KeyboardEvent, PointerEvent, RefObject } from 'react';
import { displayError, type AppError } from '../../errors';
import { formatDuration, formatNumber } from '../../format';
import type { Locale } from '../../i18n/catalog';
import { useI18n } from '../../i18n/I18nProvider';
import type { Translate } from '../../i18n/translate';
import type { CutPrediction as Prediction, MediaFile, Timeline } from '../../types';
import { formatPrecise, fraction, partAt, partSpans, waveColumns, waveGain, type PartSpan } from './geometry';
import type { TimelineView } from './useTimeline';

/** The prediction as the plan card says it: "10 parts, 8.3 to 12.1 s each (cuts at key frames)". */
export function predictionText(prediction: Prediction, t: Translate, locale: Locale): string {
  const lengths = prediction.parts.filter((n) => Number.isFinite(n));
  const min = lengths.length ? Math.min(...lengths) : 0;
  const max = lengths.length ? Math.max(...lengths) : 0;
  return t(`plan.prediction.${prediction.basis}`, {
    count: prediction.parts.length,
    min: formatNumber(min, locale),
    max: formatNumber(max, locale),
  });
}

interface TimelineCardProps {
  file: MediaFile;
  view: TimelineView;
  prediction: Prediction | null;
  /** The prediction answers the current settings (otherwise its marks are drawn faded). */
  predictionFresh: boolean;
  /** A prediction for the current settings is being made. */
  predicting: boolean;
  /** Why the current settings have no prediction (a planning refusal). */
  predictionError: AppError | null;
}

const THUMB_HEIGHT = 44;
const WAVE_HEIGHT_VIDEO = 44;
const WAVE_HEIGHT_AUDIO = 72;
const KEYFRAME_TICK = 5;
/** Above this many parts the list box holds only a window of them around the current one. */
const MANY_PARTS = 200;
const PART_WINDOW = 20;
/** Above this many marks they are drawn on a canvas instead of one element each. */
const MANY_MARKS = 300;

/** Follows an element's width in CSS pixels. */
function useWidth<T extends HTMLElement>(): [RefObject<T | null>, number] {
  const ref = useRef<T>(null);
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return undefined;
    setWidth(element.clientWidth);
    if (typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver((entries) => {
      const box = entries[0]?.contentRect;
      if (box) setWidth(Math.round(box.width));
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  return [ref, width];
}

function pieceNotes(timeline: Timeline | null, peaksFailed: boolean, t: Translate): string[] {
  if (!timeline) return [];
  const notes: string[] = [];
  if (timeline.thumbnails?.state === 'failed') notes.push(t('timeline.failed.thumbnails'));
  if (timeline.peaks?.state === 'failed' || peaksFailed) notes.push(t('timeline.failed.peaks'));
  if (timeline.keyframes?.state === 'failed') notes.push(t('timeline.failed.keyframes'));
  return notes;
}

export function TimelineCard({
  file,
  view,
  prediction,
  predictionFresh,
  predicting,
  predictionError,
}: TimelineCardProps) {
  const { t, locale } = useI18n();
  const ids = useId();
  const timeline = view.timeline;
  const duration = timeline && timeline.duration > 0 ? timeline.duration : file.durationSeconds;
  const [trackRef, width] = useWidth<HTMLDivElement>();
  const [pointer, setPointer] = useState<number | null>(null);
  const [hovered, setHovered] = useState<number | null>(null);
  const [focused, setFocused] = useState<number | null>(null);

  const spans = useMemo(() => partSpans(prediction, duration), [prediction, duration]);
  const showThumbs =
    timeline?.thumbnails?.state === 'ready' || (file.kind === 'video' && timeline?.thumbnails?.state === 'pending');
  const waveHeight = file.kind === 'video' ? WAVE_HEIGHT_VIDEO : WAVE_HEIGHT_AUDIO;
  const notes = pieceNotes(timeline, view.peaksFailed, t);
  const building =
    !view.error &&
    (!timeline || !timeline.complete || (timeline.peaks?.state === 'ready' && !view.peaks && !view.peaksFailed));

  // Time under the pointer and the part it is in, from one listener on the whole track.
  const onPointerMove = useCallback(
    (event: PointerEvent<HTMLDivElement>) => {
      const box = event.currentTarget.getBoundingClientRect();
      if (box.width <= 0) return;
      const seconds = fraction((event.clientX - box.left) / box.width, 1) * duration;
      setPointer(seconds);
      setHovered(spans.length ? partAt(spans, seconds) : null);
    },
    [duration, spans],
  );
  const onPointerLeave = useCallback(() => {
    setPointer(null);
    setHovered(null);
  }, []);

  // A part shown in the readout: the focused one first, else the one under the pointer.
  const shownIndex = focused ?? hovered;
  const shown = shownIndex !== null ? spans[shownIndex] : undefined;
  const partLabel = useCallback(
    (span: PartSpan) =>
      t('timeline.part', {
        number: span.index + 1,
        start: formatPrecise(span.start),
        end: formatPrecise(span.end),
        length: t('timeline.seconds', { value: formatNumber(span.length, locale) }),
      }),
    [t, locale],
  );

  const state = view.error ? 'failed' : building ? 'building' : 'ready';
  return (
    <section
      className="card timeline"
      aria-labelledby={`${ids}-title`}
      data-testid="split-timeline"
      data-state={state}
      data-prediction={prediction ? (predictionFresh ? 'fresh' : 'stale') : 'none'}
      data-prediction-basis={prediction?.basis}
      data-duration={duration}
    >
      <header className="timeline__head">
        <h2 className="timeline__title" id={`${ids}-title`}>
          {t('timeline.title')}
        </h2>
        <span className="timeline__status" role="status">
          {view.error
            ? t('timeline.unavailable')
            : building
              ? t('timeline.loading')
              : predicting
                ? t('timeline.predicting')
                : ''}
        </span>
        <span className="timeline__legend" aria-hidden="true">
          {prediction && prediction.cuts.length > 0 && (
            <span className="timeline__key timeline__key--cut">{t('timeline.legend.cut')}</span>
          )}
          {prediction?.silences && prediction.silences.length > 0 && (
            <span className="timeline__key timeline__key--silence">{t('timeline.legend.silence')}</span>
          )}
          {timeline?.keyframes?.state === 'ready' && (timeline.keyframes.times?.length ?? 0) > 0 && (
            <span className="timeline__key timeline__key--keyframe">{t('timeline.legend.keyframe')}</span>
          )}
        </span>
      </header>

      {!view.error && (
        <div
          className={`timeline__track timeline__track--${file.kind}`}
          ref={trackRef}
          onPointerMove={onPointerMove}
          onPointerLeave={onPointerLeave}
        >
          {showThumbs && timeline && <Thumbnails timeline={timeline} duration={duration} width={width} />}
          <Waveform
            label={t('timeline.description', { name: file.name })}
            peaks={view.peaks}
            keyframes={timeline?.keyframes?.state === 'ready' ? (timeline.keyframes.times ?? null) : null}
            duration={duration}
            width={width}
            height={waveHeight}
          />
          <Marks
            prediction={prediction}
            duration={duration}
            stale={!predictionFresh}
            width={width}
            height={(showThumbs ? THUMB_HEIGHT + 2 : 0) + waveHeight}
          />
          {hovered !== null && spans[hovered] && (
            <div
              className="timeline__hover"
              aria-hidden="true"
              style={{
                left: `${fraction(spans[hovered].start, duration) * 100}%`,
                width: `${(fraction(spans[hovered].end, duration) - fraction(spans[hovered].start, duration)) * 100}%`,
              }}
            />
          )}
          {pointer !== null && (
            <div
              className="timeline__hairline"
              style={{ left: `${fraction(pointer, duration) * 100}%` }}
              aria-hidden="true"
            >
              <span
                className={`timeline__pointer${fraction(pointer, duration) > 0.85 ? ' timeline__pointer--left' : ''}`}
                data-testid="timeline-pointer"
              >
                {formatPrecise(pointer)}
              </span>
            </div>
          )}
          {spans.length > 0 && (
            <Parts
              spans={spans}
              duration={duration}
              label={t('timeline.parts', { count: spans.length })}
              partLabel={partLabel}
              onFocusPart={setFocused}
            />
          )}
        </div>
      )}

      {!view.error && (
        <div className="timeline__scale" aria-hidden="true">
          <span>{formatDuration(0)}</span>
          <span className="timeline__readout" data-testid="timeline-readout">
            {shown ? partLabel(shown) : spans.length > 0 ? t('timeline.hint') : ''}
          </span>
          <span>{formatDuration(duration)}</span>
        </div>
      )}

      {(notes.length > 0 || predictionError) && (
        <ul className="timeline__notes" data-testid="timeline-notes">
          {notes.map((note) => (
            <li key={note}>{note}</li>
          ))}
          {predictionError && <li>{displayError(predictionError, locale).message}</li>}
        </ul>
      )}
    </section>
  );
}

interface ThumbnailsProps {
  timeline: Timeline;
  duration: number;
  width: number;
}

/**
 * The thumbnails as tiles of the one tiled image: each cell spans its time
 * and shows the middle of its tile, scaled to the strip's height.
 */
const Thumbnails = memo(function Thumbnails({ timeline, duration, width }: ThumbnailsProps) {
  const thumbs = timeline.thumbnails;
  const ready =
    thumbs.state === 'ready' &&
    typeof thumbs.url === 'string' &&
    (thumbs.count ?? 0) > 0 &&
    (thumbs.columns ?? 0) > 0 &&
    (thumbs.tile_width ?? 0) > 0 &&
    (thumbs.tile_height ?? 0) > 0;
  if (!ready) return <div className="timeline__thumbs timeline__thumbs--pending" aria-hidden="true" />;
  const count = thumbs.count!;
  const columns = thumbs.columns!;
  const rows = Math.ceil(count / columns);
  const scale = THUMB_HEIGHT / thumbs.tile_height!;
  const tileWidth = thumbs.tile_width! * scale;
  const times =
    Array.isArray(thumbs.times) && thumbs.times.length === count
      ? thumbs.times
      : Array.from({ length: count }, (_, i) => (i * duration) / count);
  const image = `url("${thumbs.url!.replace(/["\\]/g, (c) => `\\${c}`)}")`;
  return (
    <div className="timeline__thumbs" aria-hidden="true">
      {times.map((time, i) => {
        const left = fraction(time, duration);
        const right = i + 1 < count ? fraction(times[i + 1], duration) : 1;
        const cellWidth = Math.max(0, (right - left) * width);
        const column = i % columns;
        const row = Math.floor(i / columns);
        const x = -column * tileWidth + (cellWidth - tileWidth) / 2;
        return (
          <div
            key={i}
            className="timeline__thumb"
            style={{
              left: `${left * 100}%`,
              width: `${(right - left) * 100}%`,
              backgroundImage: image,
              backgroundSize: `${columns * tileWidth}px ${rows * THUMB_HEIGHT}px`,
              backgroundPosition: `${x}px ${-row * THUMB_HEIGHT}px`,
            }}
          />
        );
      })}
    </div>
  );
});

interface WaveformProps {
  label: string;
  peaks: Int8Array | null;
  keyframes: number[] | null;
  duration: number;
  width: number;
  height: number;
}

/**
 * The waveform and the key frame ticks on one canvas at the screen's pixel
 * density, drawn in one animation frame after the data or the size change.
 */
const Waveform = memo(function Waveform({ label, peaks, keyframes, duration, width, height }: WaveformProps) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas || width <= 0) return undefined;
    const frame = requestAnimationFrame(() => {
      const surface = clearedSurface(canvas, width, height);
      if (!surface) return;
      const { ctx, w, h, dpr } = surface;
      const tick = Math.round(KEYFRAME_TICK * dpr);
      const waveH = keyframes && keyframes.length ? h - tick - Math.round(2 * dpr) : h;
      const mid = waveH / 2;
      ctx.fillStyle = '#d9e4dd';
      ctx.fillRect(0, Math.floor(mid), w, Math.max(1, Math.round(dpr)));
      if (peaks && peaks.length >= 2) {
        const { min, max } = waveColumns(peaks, w);
        const scale = (waveGain(peaks) * mid) / 128;
        ctx.fillStyle = '#3f7a5a';
        for (let x = 0; x < w; x++) {
          const top = mid - max[x] * scale;
          const bottom = mid - min[x] * scale;
          ctx.fillRect(x, top, 1, Math.max(dpr, bottom - top));
        }
      }
      if (keyframes && keyframes.length && duration > 0) {
        ctx.fillStyle = 'rgba(110, 110, 110, 0.55)';
        const lineW = Math.max(1, Math.round(dpr));
        let lastX = -2;
        for (const time of keyframes) {
          const x = Math.round(fraction(time, duration) * (w - lineW));
          if (x === lastX) continue; // one tick per pixel column
          lastX = x;
          ctx.fillRect(x, h - tick, lineW, tick);
        }
      }
    });
    return () => cancelAnimationFrame(frame);
  }, [peaks, keyframes, duration, width, height]);
  return (
    <canvas
      ref={canvasRef}
      className="timeline__wave"
      role="img"
      aria-label={label}
      style={{ height: `${height}px` }}
      data-peaks={peaks ? peaks.length / 2 : 0}
      data-keyframes={keyframes ? keyframes.length : 0}
    />
  );
});

interface MarksProps {
  prediction: Prediction | null;
  duration: number;
  stale: boolean;
  /** The track's size in CSS pixels, for the canvas that draws many marks. */
  width: number;
  height: number;
}

/** Many silences and cuts, drawn in one animation frame; the times stay readable on the element. */
function MarksCanvas({ prediction, duration, stale, width, height }: MarksProps & { prediction: Prediction }) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas || width <= 0 || height <= 0) return undefined;
    const frame = requestAnimationFrame(() => {
      const surface = clearedSurface(canvas, width, height);
      if (!surface) return;
      const { ctx, w, h, dpr } = surface;
      ctx.fillStyle = 'rgba(74, 90, 138, 0.2)';
      for (const silence of prediction.silences ?? []) {
        const x = fraction(silence.start, duration) * w;
        ctx.fillRect(x, 0, Math.max(1, fraction(silence.end, duration) * w - x), h);
      }
      ctx.fillStyle = '#b94a37';
      const lineW = Math.max(1, Math.round(dpr));
      for (const cut of prediction.cuts) ctx.fillRect(Math.round(fraction(cut, duration) * w), 0, lineW, h);
    });
    return () => cancelAnimationFrame(frame);
  }, [prediction, duration, width, height]);
  return (
    <canvas
      ref={canvasRef}
      className={`timeline__marks${stale ? ' timeline__marks--stale' : ''}`}
      aria-hidden="true"
      data-cuts={prediction.cuts.length}
    />
  );
}

/** Silences as shaded spans and cuts as lines; each cut carries its time for tests and tools. */
const Marks = memo(function Marks({ prediction, duration, stale, width, height }: MarksProps) {
  if (!prediction) return null;
  if (prediction.cuts.length > MANY_MARKS || (prediction.silences?.length ?? 0) > MANY_MARKS) {
    return <MarksCanvas prediction={prediction} duration={duration} stale={stale} width={width} height={height} />;
  }
  return (
    <div className={`timeline__marks${stale ? ' timeline__marks--stale' : ''}`} aria-hidden="true">
      {(prediction.silences ?? []).map((silence, i) => {
        const left = fraction(silence.start, duration);
        const right = fraction(silence.end, duration);
        return (
          <div
            key={`s${i}`}
            className="timeline__silence"
            style={{ left: `${left * 100}%`, width: `${Math.max(0, right - left) * 100}%` }}
            data-silence-start={silence.start}
            data-silence-end={silence.end}
          />
        );
      })}
      {prediction.cuts.map((cut, i) => (
        <div
          key={`c${i}`}
          className="timeline__cut"
          style={{ left: `${fraction(cut, duration) * 100}%` }}
          data-cut-seconds={cut}
        />
      ))}
    </div>
  );
});

interface PartsProps {
  spans: PartSpan[];
  duration: number;
  label: string;
  partLabel: (span: PartSpan) => string;
  onFocusPart: (index: number | null) => void;
}

/**
 * The parts as a list box over the track: one tab stop, the arrow keys (and
 * Home, End) move between parts, and each part announces its start, end and
 * length.
 */
const Parts = memo(function Parts({ spans, duration, label, partLabel, onFocusPart }: PartsProps) {
  const [active, setActive] = useState(0);
  const refs = useRef(new Map<number, HTMLDivElement>());
  const focusActive = useRef(false);
  const current = Math.min(active, spans.length - 1);

  // The moved-to part may only exist after the render that brings it in.
  useLayoutEffect(() => {
    if (!focusActive.current) return;
    focusActive.current = false;
    refs.current.get(current)?.focus();
  }, [current]);

  const move = (event: KeyboardEvent<HTMLDivElement>) => {
    let next: number;
    switch (event.key) {
      case 'ArrowRight':
      case 'ArrowDown':
        next = Math.min(spans.length - 1, current + 1);
        break;
      case 'ArrowLeft':
      case 'ArrowUp':
        next = Math.max(0, current - 1);
        break;
      case 'Home':
        next = 0;
        break;
      case 'End':
        next = spans.length - 1;
        break;
      case 'PageDown':
        next = Math.min(spans.length - 1, current + 10);
        break;
      case 'PageUp':
        next = Math.max(0, current - 10);
        break;
      default:
        return;
    }
    event.preventDefault();
    if (next === current) return;
    focusActive.current = true;
    setActive(next);
  };

  // Thousands of parts (one-second parts of a long film) are not all made:
  // only those around the current one, each telling its place in the whole.
  const windowed = spans.length > MANY_PARTS;
  const shown = windowed ? spans.slice(Math.max(0, current - PART_WINDOW), current + PART_WINDOW + 1) : spans;

  return (
    <div className="timeline__parts" role="listbox" aria-label={label} aria-orientation="horizontal" onKeyDown={move}>
      {shown.map((span) => (
        <div
          key={span.index}
          ref={(node) => {
            if (node) refs.current.set(span.index, node);
            else refs.current.delete(span.index);
          }}
          role="option"
          aria-selected={span.index === current}
          aria-label={partLabel(span)}
          aria-posinset={windowed ? span.index + 1 : undefined}
          aria-setsize={windowed ? spans.length : undefined}
          tabIndex={span.index === current ? 0 : -1}
          className="timeline__part"
          style={{
            left: `${fraction(span.start, duration) * 100}%`,
            width: `${(fraction(span.end, duration) - fraction(span.start, duration)) * 100}%`,
          }}
          onFocus={() => {
            setActive(span.index);
            onFocusPart(span.index);
          }}
          onBlur={() => onFocusPart(null)}
          data-part-start={span.start}
          data-part-end={span.end}
        />
      ))}
    </div>
  );
});

/** Sizes a canvas to the screen's pixel density and clears it; null without a 2D context. */
function clearedSurface(canvas: HTMLCanvasElement, width: number, height: number) {
  const dpr = window.devicePixelRatio || 1;
  const w = Math.round(width * dpr);
  const h = Math.round(height * dpr);
  if (canvas.width !== w) canvas.width = w;
  if (canvas.height !== h) canvas.height = h;
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  ctx.clearRect(0, 0, w, h);
  return { ctx, w, h, dpr };
}
