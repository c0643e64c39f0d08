// The marks over the timeline: silences (or pauses), re-encoded spans and cuts.

import { memo, useEffect, useRef } from 'react';
import type { CutPrediction as Prediction, TimeSpan } from '../../types';
import { clearedSurface } from './canvas';
import { fraction } from './geometry';

/** Above this many marks they are drawn on a canvas instead of one element each. */
const MANY_MARKS = 300;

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
      ctx.fillStyle = 'rgba(196, 140, 40, 0.28)';
      for (const span of prediction.reencoded ?? []) {
        const x = fraction(span.start, duration) * w;
        ctx.fillRect(x, 0, Math.max(1, fraction(span.end, duration) * w - x), h);
      }
      const lineW = Math.max(1, Math.round(dpr));
      prediction.cuts.forEach((cut, i) => {
        ctx.fillStyle = prediction.inPause?.[i] ? '#2f6fb0' : '#b94a37';
        ctx.fillRect(Math.round(fraction(cut, duration) * w), 0, lineW, h);
      });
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

/**
 * Silences (or pauses) and re-encoded spans shaded, cuts as lines; each mark
 * carries its times for tests and tools.
 */
export const Marks = memo(function Marks({ prediction, duration, stale, width, height }: MarksProps) {
  if (!prediction) return null;
  const many = Math.max(prediction.cuts.length, prediction.silences?.length ?? 0, prediction.reencoded?.length ?? 0);
  if (many > MANY_MARKS) {
    return <MarksCanvas prediction={prediction} duration={duration} stale={stale} width={width} height={height} />;
  }
  return (
    <div className={`timeline__marks${stale ? ' timeline__marks--stale' : ''}`} aria-hidden="true">
      {(prediction.silences ?? []).map((silence, i) => (
        <Shaded key={`s${i}`} kind="silence" span={silence} duration={duration} />
      ))}
      {(prediction.reencoded ?? []).map((span, i) => (
        <Shaded key={`r${i}`} kind="reencoded" span={span} duration={duration} />
      ))}
      {prediction.cuts.map((cut, i) => {
        // With cuts at pauses, a cut that found its pause is drawn apart from one that kept its place.
        const pause = prediction.inPause?.[i];
        return (
          <div
            key={`c${i}`}
            className={`timeline__cut${pause === true ? ' timeline__cut--pause' : ''}`}
            style={{ left: `${fraction(cut, duration) * 100}%` }}
            data-cut-seconds={cut}
            data-in-pause={pause === undefined ? undefined : String(pause)}
          />
        );
      })}
    </div>
  );
});

/** A shaded span of the track (a silence or a re-encoded stretch), its times on data-KIND-start/end. */
function Shaded({ kind, span, duration }: { kind: 'silence' | 'reencoded'; span: TimeSpan; duration: number }) {
  const left = fraction(span.start, duration);
  const right = fraction(span.end, duration);
  return (
    <div
      className={`timeline__${kind}`}
      style={{ left: `${left * 100}%`, width: `${Math.max(0, right - left) * 100}%` }}
      {...{ [`data-${kind}-start`]: span.start, [`data-${kind}-end`]: span.end }}
    />
  );
}
