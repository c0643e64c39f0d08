// Glue for node:test files: one program per file, a screenshot when a step
// fails, and the program stopped (and every process killed) at the end.

import { before, after, test } from 'node:test';
import { launch, makeScenario, NotBuilt } from './app.mjs';

/**
 * Declares a scenario file. Returns a getter for the running App and a
 * `step` that names a test and screenshots the window if it fails.
 */
export function scenario(name, { locale = 'zh', requires = [] } = {}) {
  const s = makeScenario(name);
  const ctx = { scenario: s, app: null, missing: [], stepNeeds: [] };
  // A Chinese interface comes from the stored settings.
  ctx.base = locale === 'zh' ? ['get_settings', 'save_settings'] : [];
  before(async () => {
    ctx.app = await launch(s, { locale });
    // A scenario whose commands the program does not answer yet is skipped
    // with a message naming them; everything else must pass.
    ctx.missing = await ctx.app.missingCommands([...new Set([...ctx.base, ...requires, ...ctx.stepNeeds])]);
    if (!ctx.missing.some((c) => ctx.base.includes(c))) await ctx.app.waitForLanguage();
  }, { timeout: 120000 });
  after(async () => {
    if (ctx.app) await ctx.app.stop();
  }, { timeout: 60000 });
  ctx.step = (title, fn, { timeout = 180000, needs = requires, standalone = false } = {}) => {
    ctx.stepNeeds.push(...needs);
    return test(title, { timeout }, async (t) => {
      const missing = ctx.missing.filter((c) => ctx.base.includes(c) || needs.includes(c));
      if (missing.length) {
        t.skip(`SKIPPED: the program does not answer ${missing.join(', ')} yet`);
        return;
      }
      // Later steps build on earlier ones: once an operation turned out not
      // to be built, the rest of the file is skipped with the same reason.
      if (ctx.notBuilt && !standalone) {
        t.skip(`SKIPPED: ${ctx.notBuilt}`);
        return;
      }
      try {
        await fn(t);
      } catch (e) {
        if (e instanceof NotBuilt) {
          ctx.notBuilt = e.message;
          t.skip(`SKIPPED: ${e.message}`);
          return;
        }
        const slug = `${name}-FAILED-${title.replace(/[^a-z0-9]+/gi, '-').slice(0, 60)}`;
        await ctx.app?.screenshotScreen(slug).catch(() => {});
        throw e;
      }
    });
  };
  return ctx;
}
