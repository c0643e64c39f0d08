// The waveform and the key frame ticks of the timeline.

import { memo, useEffect, useRef } from 'react';
import { clearedSurface } from './canvas';
import { fraction, waveColumns, waveGain } from './geometry';

const KEYFRAME_TICK = 5;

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
export const Waveform = memo(function Waveform({ label, peaks, keyframes, duration, width, height }: WaveformProps) {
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
