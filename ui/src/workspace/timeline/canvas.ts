// Canvas helpers shared by the timeline's waveform and its marks.

/** Sizes a canvas to the screen's pixel density and clears it; null without a 2D context. */
export function clearedSurface(canvas: HTMLCanvasElement, width: number, height: number) {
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
