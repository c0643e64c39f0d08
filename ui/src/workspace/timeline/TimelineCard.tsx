// The split workspace's timeline: thumbnails, the waveform, the silences and
// the predicted cuts of the loaded file, so the user sees where every cut
// will fall before pressing Start. Each piece draws as soon as the service
// has it; a piece that fails shows a short note and the rest still draws.

import { useCallback, useId, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { PointerEvent, RefObject } from 'react';
import { formatDuration, formatNumber } from '../../format';
import { useI18n } from '../../i18n/I18nProvider';
import type { Translate } from '../../i18n/translate';
import type { CutPrediction as Prediction, MediaFile, Timeline } from '../../types';
import { formatPrecise, fraction, partAt, partSpans, type PartSpan } from './geometry';
import { Marks } from './Marks';
import { Parts } from './Parts';
import { THUMB_HEIGHT, Thumbnails } from './Thumbnails';
import type { TimelineView } from './useTimeline';
import { Waveform } from './Waveform';

export { predictionText } from '../planTexts';

interface TimelineCardProps {
  file: MediaFile;
  view: TimelineView;
  prediction: Prediction | null;
  /** The prediction answers the current settings (otherwise its marks are drawn faded). */
  predictionFresh: boolean;
  /** A prediction for the current settings is being made. */
  predicting: boolean;
}

const WAVE_HEIGHT_VIDEO = 44;
const WAVE_HEIGHT_AUDIO = 72;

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

export function TimelineCard({ file, view, prediction, predictionFresh, predicting }: TimelineCardProps) {
  const { t, locale } = useI18n();
  const ids = useId();
  const timeline = view.timeline;
  const duration = timeline && timeline.duration > 0 ? timeline.duration : file.durationSeconds;
  const [trackRef, width] = useWidth<HTMLDivElement>();
  const [pointer, setPointer] = useState<number | null>(null);
  const [hovered, setHovered] = useState<number | null>(null);
  const [focused, setFocused] = useState<number | null>(null);

  const spans = useMemo(() => partSpans(prediction, duration), [prediction, duration]);
  // A video's strip is there from the first frame (a placeholder until the
  // thumbnails come, or when there are none), so the card never grows.
  const showThumbs = file.kind === 'video';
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

  const noteLine = notes.join(' · ');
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
          {prediction?.inPause?.some(Boolean) && (
            <span className="timeline__key timeline__key--cut-pause">{t('timeline.legend.cutInPause')}</span>
          )}
          {prediction?.silences && prediction.silences.length > 0 && (
            <span className="timeline__key timeline__key--silence">
              {t(prediction.basis === 'silences' ? 'timeline.legend.silence' : 'timeline.legend.pause')}
            </span>
          )}
          {prediction?.reencoded && prediction.reencoded.length > 0 && (
            <span className="timeline__key timeline__key--reencoded">{t('timeline.legend.reencoded')}</span>
          )}
          {timeline?.keyframes?.state === 'ready' && (timeline.keyframes.times?.length ?? 0) > 0 && (
            <span className="timeline__key timeline__key--keyframe">{t('timeline.legend.keyframe')}</span>
          )}
        </span>
      </header>

      {/* The track and the scale keep their place when the timeline fails, so nothing below moves. */}
      {
        <div
          className={`timeline__track timeline__track--${file.kind}${view.error ? ' is-failed' : ''}`}
          ref={trackRef}
          onPointerMove={onPointerMove}
          onPointerLeave={onPointerLeave}
        >
          {showThumbs && <Thumbnails timeline={timeline} duration={duration} width={width} />}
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
      }

      {
        <div className="timeline__scale">
          <span aria-hidden="true">{formatDuration(0)}</span>
          {noteLine && !shown ? (
            // A failed piece is said on the scale's line, so the card keeps its height.
            <span className="timeline__readout timeline__notes" data-testid="timeline-notes" title={noteLine}>
              {noteLine}
            </span>
          ) : (
            <span className="timeline__readout" data-testid="timeline-readout" aria-hidden="true">
              {shown ? partLabel(shown) : spans.length > 0 ? t('timeline.hint') : ''}
            </span>
          )}
          <span aria-hidden="true">{formatDuration(duration)}</span>
        </div>
      }
    </section>
  );
}
