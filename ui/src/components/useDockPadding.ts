import { useLayoutEffect, useState } from 'react';

/**
 * Keeps the scrolling area's bottom scroll padding equal to the height of the
 * dock pinned to its bottom, so that a control reached by Tab (or scrolled
 * to) stops above the dock instead of behind it.
 */
export function useDockPadding<T extends HTMLElement>(): (dock: T | null) => void {
  // A callback ref: the dock comes and goes with the workspace's files.
  const [dock, setDock] = useState<T | null>(null);
  useLayoutEffect(() => {
    const scroller = dock?.closest<HTMLElement>('.content');
    if (!dock || !scroller) return undefined;
    const apply = () => scroller.style.setProperty('--dock-height', `${Math.ceil(dock.offsetHeight)}px`);
    apply();
    if (typeof ResizeObserver === 'undefined') return () => scroller.style.removeProperty('--dock-height');
    const observer = new ResizeObserver(apply);
    observer.observe(dock);
    return () => {
      observer.disconnect();
      scroller.style.removeProperty('--dock-height');
    };
  }, [dock]);
  return setDock;
}
