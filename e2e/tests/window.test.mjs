// The window as a new user meets it at the smallest size: a control clicked
// with the real pointer while the timeline is still arriving is the one that
// takes the click; Start, the progress and "Open folder" are in view without
// scrolling; and a refusal shows the advice of the variant that applies.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { scenario } from '../lib/scenario.mjs';
import { fixture, waitFor } from '../lib/app.mjs';
import { sleep } from '../lib/procs.mjs';
import * as x11 from '../lib/x11.mjs';

const ctx = scenario('window', {
  requires: ['probe_media', 'get_timeline', 'plan_split_time', 'plan_split_silence', 'start_task'],
});

async function resize(app, [w, h]) {
  const id = await app.mainWindow();
  await x11.xdotool(['windowsize', id, String(w), String(h)]);
  await waitFor(async () => (await app.execute('return window.innerWidth')) === w, { what: `a window ${w} wide` });
}

/** The box of the element matching `selector`, with the viewport's size and the scroll position. */
function box(app, selector) {
  return app.execute(
    `const e = document.querySelector(arguments[0]);
     if (!e) return null;
     const r = e.getBoundingClientRect();
     const content = document.querySelector('.content');
     return { top: r.top, left: r.left, bottom: r.bottom, right: r.right, width: r.width, height: r.height,
              vw: window.innerWidth, vh: window.innerHeight, scrolled: content ? content.scrollTop : 0,
              timeline: document.querySelector('[data-testid="split-timeline"]')?.dataset.state ?? null };`,
    [selector],
  );
}

function assertInView(b, what) {
  assert.ok(b, `${what} is on screen`);
  assert.ok(b.width > 0 && b.height > 0, `${what} has a size`);
  assert.ok(b.top >= 0 && b.left >= 0 && b.bottom <= b.vh && b.right <= b.vw, `${what} within the viewport: ${JSON.stringify(b)}`);
}

/** A real pointer click at the middle of a box measured earlier (viewport coordinates). */
async function pointerClick(app, b) {
  const g = await x11.geometry(await app.mainWindow());
  const x = Math.round(g.x + b.left + b.width / 2);
  const y = Math.round(g.y + b.top + b.height / 2);
  await x11.xdotool(['mousemove', String(x), String(y), 'click', '1']);
}

async function setLanguage(app, lang) {
  const { t } = app;
  await app.nav(t('nav.settings'));
  await app.select(t('language.label'), t(lang === 'en' ? 'language.en' : 'language.zh'));
  app.setUi(lang);
  await app.waitForText(app.t('settings.output.title'));
  await app.nav(app.t('nav.split'));
}

ctx.step('a control clicked while the timeline is still arriving takes the click', async () => {
  const { app, scenario: s } = ctx;
  await resize(app, [760, 560]);
  const input = fixture(s, 'long.mp4', 'arriving/long.mp4');
  await app.dropFiles([input]);
  // Measured as soon as the controls are there, while the card still waits for its pieces.
  const size = '[data-testid="split-method-size"]';
  // The user scrolls to the method control as soon as it is there.
  await waitFor(() => app.execute(`return !!document.querySelector(arguments[0])`, [size]), { what: 'the method control' });
  await app.execute(`document.querySelector(arguments[0]).closest('.control-row').scrollIntoView({ block: 'center' })`, [size]);
  const early = await box(app, size);
  assert.equal(early.timeline, 'building', 'the timeline is still arriving when the control is measured');
  const controlBox = await box(app, '.segmented__item:has([data-testid="split-method-size"])');
  // Let some pieces land, then click where the control was first seen.
  await sleep(400);
  await pointerClick(app, controlBox);
  await waitFor(() => app.execute(`return document.querySelector(arguments[0]).checked`, [size]), {
    what: 'the size method chosen by the click',
  });
  // And once everything has arrived the control is still where it was first drawn.
  await waitFor(async () => (await box(app, size)).timeline !== 'building', { timeout: 60000, what: 'the timeline' });
  const late = await box(app, size);
  assert.equal(late.top, early.top, 'the control did not move while the timeline arrived');
  await app.screenshot('window-clicked-while-arriving');
});

for (const lang of ['zh', 'en']) {
  ctx.step(`at 760×560 Start, the progress and Open folder are in view without scrolling (${lang})`, async () => {
    const { app, scenario: s } = ctx;
    await setLanguage(app, lang);
    const { t } = app;
    await resize(app, [760, 560]);
    const input = fixture(s, 'long.mp4', `inview-${lang}/long.mp4`);
    await app.dropFiles([input]);
    await app.waitForText('long.mp4');
    const start = await waitFor(() => box(app, '[data-testid="split-start"]'), { what: 'Start' });
    assert.equal(start.scrolled, 0, 'nothing was scrolled');
    assertInView(start, 'Start');
    await app.clickText(t('control.time'));
    await app.setNumber(t('control.each'), 50);
    await app.execute(`document.querySelector('.content').scrollTop = 0;`);
    await app.click(t('action.startSplit'));
    const progress = await waitFor(() => box(app, '[data-testid="task-progress"]'), { timeout: 60000, what: 'the progress' });
    assertInView(progress, 'the progress bar');
    assertInView(await box(app, '[data-testid="task-cancel"]'), 'Cancel');
    await app.screenshot(`window-running-${lang}-760x560`);
    await app.waitForTaskText(t('task.completed.split'), 120000);
    assertInView(await box(app, '[data-testid="task-open-folder"]'), 'Open folder');
    await app.screenshot(`window-completed-${lang}-760x560`);
  }, { timeout: 240000 });
}

for (const lang of ['zh', 'en']) {
  ctx.step(`at 760 wide the four methods, the three modes and the pause option fit (${lang})`, async () => {
    const { app, scenario: s } = ctx;
    await setLanguage(app, lang);
    const { t } = app;
    await resize(app, [760, 560]);
    // A file with four chapters offers the fourth method.
    const dir = join(s.media, `chapters-${lang}`);
    const meta = join(dir, 'chapters.txt');
    const film = join(dir, 'film.mkv');
    const source = fixture(s, 'clip.mp4', `chapters-${lang}/clip.mp4`);
    const chapters = [0, 3, 6, 9].map((start, i) =>
      `[CHAPTER]\nTIMEBASE=1/1000\nSTART=${start * 1000}\nEND=${(start + 3) * 1000}\ntitle=Chapter ${i + 1}\n`);
    writeFileSync(meta, `;FFMETADATA1\n${chapters.join('')}`);
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', source, '-i', meta, '-map_metadata', '1', '-map_chapters', '1',
      '-c', 'copy', film], { timeout: 60000 });
    await app.dropFiles([film]);
    await app.waitForText(t('control.chapters'));
    await app.clickText(t('control.time'));
    await app.clickText(t('control.atPauses'));
    for (const group of ['split-mode-group', 'split-method-group']) {
      const rows = await app.execute(
        `const g = document.querySelector('[data-testid="' + arguments[0] + '"]');
         const items = Array.from(g.querySelectorAll('.segmented__item'));
         return { tops: items.map((e) => Math.round(e.getBoundingClientRect().top)),
                  overflow: items.filter((e) => e.scrollWidth > e.clientWidth + 1).length,
                  right: Math.round(g.getBoundingClientRect().right), width: window.innerWidth };`,
        [group],
      );
      assert.equal(new Set(rows.tops).size, 1, `${group} on one line: ${JSON.stringify(rows)}`);
      assert.equal(rows.overflow, 0, `${group}: no choice cut`);
      assert.ok(rows.right <= rows.width, `${group} within the window`);
    }
    assert.equal(await app.execute(`return document.querySelectorAll('[data-testid="split-method-group"] input').length`), 4);
    await app.execute(`document.querySelector('[data-testid="split-controls"]').scrollIntoView({ block: 'start' })`);
    await app.screenshot(`window-controls-${lang}-760x560`);
  });
}

ctx.step('a file changed after its silence analysis shows the advice for a changed source', async () => {
  const { app, scenario: s } = ctx;
  const { t } = app;
  // Two speech files in one queue: the first one's long run gives time to
  // change the second after it was planned and before it starts.
  const dir = join(s.media, 'variant');
  const first = join(dir, 'a speech.wav');
  const speech = fixture(s, 'speech.wav', 'variant/.speech.wav');
  execFileSync('sox', [speech, speech, speech, speech, speech, speech, speech, speech, first], { timeout: 30000 });
  const second = fixture(s, 'speech.wav', 'variant/b speech.wav');
  await app.dropFiles([first, second]);
  await waitFor(() => app.execute(`return document.querySelectorAll('[data-testid="queue-row"]').length === 2`), {
    what: 'the queue of two files',
  });
  await app.clickText(t('control.compatible'));
  await app.clickText(t('control.silence'));
  await app.click(t('action.startQueue', { count: 2 }));
  await waitFor(
    () => app.execute(`return document.querySelectorAll('[data-testid="queue-row"]')[1]?.dataset.status === 'planned'`),
    { timeout: 60000, interval: 50, what: 'the second file planned' },
  );
  const now = new Date();
  utimesSync(second, now, new Date(now.getTime() + 5000));
  const status = await waitFor(
    () => app.execute(`const row = document.querySelectorAll('[data-testid="queue-row"]')[1];
      return row && row.dataset.status === 'failed' ? row.textContent : null;`),
    { timeout: 120000, what: 'the second file refused' },
  );
  assert.ok(status.includes(t('error.PLAN_EXPIRED.sourceChanged.suggestion')), `the variant's advice: ${status}`);
  await app.waitForText(t('queue.summary.rest', { count: 1 }), 30000);
  await app.screenshot('window-variant-advice');
});
