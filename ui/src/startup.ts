// The page's side of the start-up measure: the moment the first frame with
// the interface is drawn, told to the shell once (it logs the time from the
// process start). Nothing here waits on the shell.
import { reportFirstPaint } from './bridge';

const scriptStart = typeof performance === 'undefined' ? undefined : performance.now();
let reported = false;

function navigationMoments(): { responseEnd?: number; domContentLoaded?: number } {
  try {
    const [nav] = performance.getEntriesByType('navigation') as PerformanceNavigationTiming[];
    if (!nav) return {};
    return {
      responseEnd: nav.responseEnd || undefined,
      domContentLoaded: nav.domContentLoadedEventStart || undefined,
    };
  } catch {
    return {};
  }
}

/**
 * Called right after the first render is committed to the document (from a
 * layout effect, before the browser draws it): waits for the frame that shows
 * it, then reports. requestAnimationFrame runs just before that frame is
 * drawn; a message posted from there is handled once it has been drawn.
 */
export function afterFirstCommit(locale: string): void {
  if (reported || typeof performance === 'undefined' || typeof requestAnimationFrame !== 'function') return;
  reported = true;
  const firstCommit = performance.now();
  requestAnimationFrame((frameStart) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      const report = {
        locale,
        timeOrigin: performance.timeOrigin,
        scriptStart,
        firstCommit,
        frameStart,
        firstPaint: performance.now(),
        ...navigationMoments(),
      };
      // DOMContentLoaded may not have fired yet if the first frame came first.
      reportFirstPaint(report);
    };
    channel.port2.postMessage(null);
  });
}
