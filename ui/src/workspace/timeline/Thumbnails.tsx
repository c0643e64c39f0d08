// The thumbnail strip of the timeline.

import { memo } from 'react';
import type { Timeline } from '../../types';
import { fraction } from './geometry';

/** The strip's height in CSS pixels. */
export const THUMB_HEIGHT = 44;

export interface ThumbnailsProps {
  /** Null until the first answer: the strip shows its placeholder. */
  timeline: Timeline | null;
  duration: number;
  width: number;
}

/**
 * The thumbnails as tiles of the one tiled image: each cell spans its time
 * and shows the middle of its tile, scaled to the strip's height.
 */
export const Thumbnails = memo(function Thumbnails({ timeline, duration, width }: ThumbnailsProps) {
  const thumbs = timeline?.thumbnails;
  if (!thumbs || thumbs.state === 'none' || thumbs.state === 'failed') {
    return <div className="timeline__thumbs timeline__thumbs--empty" aria-hidden="true" />;
  }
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
