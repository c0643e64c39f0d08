// Glue for node:test files: one program per file, a screenshot when a step
// fails, and the program stopped (and every process killed) at the end.

import { before, after, test } from 'node:test';
import { launch, makeScenario } from './app.mjs';

/**
 * Declares a scenario file. Returns a getter for the running App and a
 * `step` that names a test and screenshots the window if it fails.
 */
export function scenario(name, { locale = 'zh' } = {}) {
  const s = makeScenario(name);
  const ctx = { scenario: s, app: null };
  before(async () => {
    ctx.app = await launch(s, { locale });
  }, { timeout: 120000 });
  after(async () => {
    if (ctx.app) await ctx.app.stop();
  }, { timeout: 60000 });
  ctx.step = (title, fn, { timeout = 180000 } = {}) =>
    test(title, { timeout }, async (t) => {
      try {
        await fn(t);
      } catch (e) {
        const slug = `${name}-FAILED-${title.replace(/[^a-z0-9]+/gi, '-').slice(0, 60)}`;
        await ctx.app?.screenshotScreen(slug).catch(() => {});
        throw e;
      }
    });
  return ctx;
}
