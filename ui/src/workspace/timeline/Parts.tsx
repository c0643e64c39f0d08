// The parts of the timeline as one keyboard-reachable list box.

import { memo, useLayoutEffect, useRef, useState } from 'react';
import type { KeyboardEvent } from 'react';
import { fraction, type PartSpan } from './geometry';

/** Above this many parts the list box holds only a window of them around the current one. */
const MANY_PARTS = 200;
const PART_WINDOW = 20;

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
export const Parts = memo(function Parts({ spans, duration, label, partLabel, onFocusPart }: PartsProps) {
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
