// The accessibility check inside the real window: axe-core, run on the page
// as it is, reporting the findings of impact "serious" or "critical".

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT } from './app.mjs';

const AXE = readFileSync(join(ROOT, 'e2e', 'node_modules', 'axe-core', 'axe.min.js'), 'utf8');

/** The serious and critical findings on the page, one line each. */
export async function axeFindings(app) {
  const result = await app.session.execute(`${AXE}
    ;return window.axe.run(document, { resultTypes: ['violations'] }).then((r) =>
      r.violations
        .filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => v.id + ': ' + v.nodes.slice(0, 4).map((n) => n.target.join(' ')).join(' | ')));`, [], 120000);
  return result;
}
