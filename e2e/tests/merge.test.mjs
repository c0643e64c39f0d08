// Merge: a dropped folder and two loose files in natural order, a row moved,
// checked, started and joined in the order shown; mixed kinds refused.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join, dirname } from 'node:path';
import { scenario } from '../lib/scenario.mjs';
import { fixture, listDir, probeDuration, waitFor, openerCalls } from '../lib/app.mjs';

const ctx = scenario('merge', { requires: ['list_media_files', 'probe_media', 'plan_merge', 'start_task', 'open_output'] });

/** File names of the merge list, top to bottom. */
function rows(app) {
  return app.execute(`
    const list = document.querySelector('ol');
    if (!list) return [];
    return Array.from(list.querySelectorAll('[title]'))
      .map((e) => e.getAttribute('title'))
      .filter((t) => t.startsWith('/'))
      .map((t) => t.split('/').pop());`);
}

/** The colour of the middle pixel of the frame at `seconds`, as [r, g, b]. */
function pixelAt(file, seconds) {
  const raw = execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-nostdin', '-ss', String(seconds), '-i', file,
    '-frames:v', '1', '-vf', 'crop=2:2:iw/2:ih/2,scale=1:1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { timeout: 30000 });
  return [...raw.subarray(0, 3)];
}

function near(rgb, want) {
  return rgb.every((v, i) => Math.abs(v - want[i]) < 40);
}

ctx.step('a folder and two loose files are listed in natural order, moved, checked and merged', async () => {
  const { app, scenario: s } = ctx;
  const { t } = app;
  const p1 = fixture(s, 'merge/loose/Part 1.mp4', 'loose/Part 1.mp4');
  const p2 = fixture(s, 'merge/batch/part 2.mp4', 'batch/part 2.mp4');
  const p3 = fixture(s, 'merge/loose2/part 3.mp4', 'loose2/part 3.mp4');
  const p10 = fixture(s, 'merge/batch/part 10.mp4', 'batch/part 10.mp4');
  assert.ok(p2 && p10);

  await app.nav(t('nav.merge'));
  await app.waitForText(t('empty.chooseFileOrFolder'));
  await app.dropFiles([dirname(p2), p1, p3]);
  await waitFor(async () => (await rows(app)).length === 4, { timeout: 30000, what: 'four rows' });
  assert.deepEqual(await rows(app), ['Part 1.mp4', 'part 2.mp4', 'part 3.mp4', 'part 10.mp4']);
  assert.ok((await app.visibleText()).includes(t('merge.summary', { count: 4, duration: '0:08' })));

  const ups = await app.buttons('↑');
  const downs = await app.buttons('↓');
  assert.equal(ups.length, 4);
  assert.equal(downs.length, 4);
  assert.equal(await ups[0].enabled(), false, 'the first row cannot move up');
  assert.equal(await downs[3].enabled(), false, 'the last row cannot move down');
  assert.equal(await downs[0].enabled(), true);

  // Move "Part 1" below "part 2".
  await downs[0].click();
  await waitFor(async () => (await rows(app))[0] === 'part 2.mp4', { what: 'the moved row' });
  assert.deepEqual(await rows(app), ['part 2.mp4', 'Part 1.mp4', 'part 3.mp4', 'part 10.mp4']);

  await app.click(t('action.checkMerge'));
  // The merge is published as one file in a new folder named after the first input.
  const output = join(s.media, 'batch', 'part 2_merged');
  await waitFor(async () => (await app.planOutput()) === t('plan.output', { path: output }), { timeout: 60000, what: 'the plan card with the output' });
  assert.ok(await app.isEnabled(t('action.startMerge')));

  // A move after the check removes the plan: the check must run again.
  await (await app.buttons('↓'))[2].click();
  await app.waitForNoText(t('action.startMerge'));
  await (await app.buttons('↑'))[3].click();
  await waitFor(async () => (await rows(app))[3] === 'part 10.mp4', { what: 'the row back in place' });
  await app.click(t('action.checkMerge'));

  await app.recordProgress();
  await app.click(t('action.startMerge'), 60000);
  await app.waitForTaskText(t('task.completed.merge'), 120000);
  await app.waitForToast([t('toast.mergeComplete'), t('toast.generated', { count: 1 })]);
  const seen = await app.recordedProgress();
  assert.equal(seen[seen.length - 1], 100);
  assert.ok(await app.recordedText(t('task.running.merge')), 'the running card was shown');

  assert.deepEqual(listDir(join(s.media, 'batch')), ['part 10.mp4', 'part 2.mp4', 'part 2_merged']);
  const mergedFiles = listDir(output);
  assert.deepEqual(mergedFiles, ['merged.mp4']);
  const merged = join(output, 'merged.mp4');
  assert.ok(Math.abs(probeDuration(merged) - 8) < 0.3, 'four clips of 2 s');
  const colours = { red: [255, 0, 0], green: [0, 128, 0], blue: [0, 0, 255], yellow: [255, 255, 0] };
  const order = ['green', 'red', 'blue', 'yellow'];
  order.forEach((name, i) => {
    const rgb = pixelAt(merged, i * 2 + 1);
    assert.ok(near(rgb, colours[name]), `second ${i * 2 + 1} shows ${name}, got ${rgb}`);
  });
  await app.screenshot('merge-completed');

  await app.click(t('action.openFolder'));
  await waitFor(() => openerCalls(s).length > 0, { timeout: 10000, what: 'the folder opener to run' });
  assert.deepEqual(openerCalls(s), [output]);
});

ctx.step('a video and an audio file together give the error toast and leave the list as it was', async () => {
  const { app, scenario: s } = ctx;
  const { t } = app;
  const video = fixture(s, 'clip.mp4', 'mixed/clip.mp4');
  const audio = fixture(s, 'tone.m4a', 'mixed/tone.m4a');
  const before = await rows(app);
  await app.dropFiles([video, audio]);
  await app.waitForToast([t('error.MIXED_MEDIA_TYPES.message'), t('error.MIXED_MEDIA_TYPES.suggestion')]);
  if (before.length === 0) await app.waitForText(t('empty.chooseFileOrFolder'));
  assert.deepEqual(await rows(app), before);
  await app.screenshot('merge-mixed');
}, { standalone: true });
