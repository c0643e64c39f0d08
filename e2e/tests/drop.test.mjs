// Real files dragged from another program onto the window reach the page
// with their paths, and the split workspace imports the first of them.

import assert from 'node:assert/strict';
import { scenario } from '../lib/scenario.mjs';
import { fixture, waitFor } from '../lib/app.mjs';

const ctx = scenario('drop', { locale: 'en' });
let dropped = [];

ctx.step('a drag of two files brings enter and drop events with the paths', async () => {
  const { app, scenario: s } = ctx;
  const first = fixture(s, 'clip.mp4', 'dropped/first clip.mp4');
  const second = fixture(s, 'tone.m4a', 'dropped/ünïcode tone.m4a');
  await app.execute(`
    window.__e2eDrag = [];
    for (const name of ['enter', 'over', 'drop', 'leave']) {
      window.__TOVALIN__.listen('tovalin://drag-' + name, (p) => window.__e2eDrag.push({ name, p }));
    }`);
  await app.dropFiles([first, second]);
  const events = await waitFor(async () => {
    const list = await app.execute('return window.__e2eDrag');
    return list.some((e) => e.name === 'drop') ? list : null;
  }, { timeout: 15000, what: 'the drop event' });
  const names = events.map((e) => e.name);
  const enter = events.find((e) => e.name === 'enter');
  const drop = events.find((e) => e.name === 'drop');
  assert.ok(enter, `events: ${names.join(',')}`);
  assert.deepEqual(enter.p.paths, [first, second]);
  assert.deepEqual(drop.p.paths, [first, second]);
  assert.ok(names.indexOf('enter') < names.indexOf('drop'), names.join(','));
  assert.equal(typeof drop.p.position?.x, 'number');
  dropped = [first, second];
  await app.screenshot('drop-events');
}, { needs: [] });

ctx.step('the split workspace makes a queue of the dropped files', async () => {
  const { app } = ctx;
  assert.equal(dropped.length, 2, 'the drop step ran');
  // Two files dropped on the split workspace are split one after another.
  await app.waitForText('first clip.mp4', 20000);
  const text = await app.visibleText();
  assert.ok(text.includes('ünïcode tone.m4a'), 'both files are listed');
  assert.ok(text.includes('0:12'), 'the queue shows the duration');
  assert.equal(await app.execute('return document.querySelectorAll(\'[data-testid="queue-row"]\').length'), 2);
  // The overlay is gone after the drop.
  assert.equal(await app.execute('return !!document.querySelector(".drop-overlay")'), false);
  await app.screenshot('drop');
}, { needs: ['probe_media'] });
