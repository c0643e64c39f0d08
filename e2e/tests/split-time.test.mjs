// Split by time in fast mode, with the file chosen in the native dialog,
// through to "Open folder".

import assert from 'node:assert/strict';
import { join } from 'node:path';
import { scenario } from '../lib/scenario.mjs';
import { fixture, waitFor, listDir, probeDuration, openerCalls } from '../lib/app.mjs';

const ctx = scenario('split-time', { requires: ['probe_media', 'plan_split_time', 'start_task', 'open_output'] });

ctx.step('a video chosen in the dialog splits into parts of 4 s', async () => {
  const { app, scenario: s } = ctx;
  const { t } = app;
  const input = fixture(s, 'clip.mp4', 'trip/clip.mp4');
  const folder = join(s.media, 'trip');

  await app.chooseFile(() => app.clickOn(t('empty.chooseOneFile')), input);
  await app.waitForText('clip.mp4');
  const card = await app.visibleText();
  assert.ok(card.includes('0:12'), 'duration on the media card');
  assert.ok(card.includes('320 × 240'), 'resolution on the media card');
  assert.ok(await app.isEnabled(t('action.startSplit')));

  await app.setNumber(t('control.each'), 4);
  await app.recordProgress();
  await app.click(t('action.startSplit'));

  await app.waitForTaskText(t('task.completed.split'), 90000);
  const toast = await app.waitForToast([t('toast.splitComplete'), t('toast.generated', { count: 3 })]);
  assert.ok(toast);
  const seen = await app.recordedProgress();
  assert.ok(seen.length >= 2, `progress values: ${seen}`);
  assert.equal(seen[seen.length - 1], 100);
  assert.ok(seen[0] < 100, `progress starts below 100: ${seen}`);
  for (let i = 1; i < seen.length; i++) assert.ok(seen[i] >= seen[i - 1], `progress rises: ${seen}`);
  assert.ok(await app.recordedText(t('task.running.split')), 'the running card was shown');
  assert.ok((await app.visibleText()).includes('100%'));

  const parts = listDir(join(folder, 'clip_parts'));
  assert.equal(parts.length, 3, `parts: ${parts}`);
  parts.forEach((p, i) => assert.match(p, new RegExp(`^segment-00${i}\\.mp4$`)));
  for (const p of parts) {
    assert.ok(Math.abs(probeDuration(join(folder, 'clip_parts', p)) - 4) < 0.5, `${p} lasts about 4 s`);
  }
  // Nothing but the source and the published folder: no staging left.
  assert.deepEqual(listDir(folder), ['clip.mp4', 'clip_parts']);
  await app.screenshot('split-time-completed');

  await app.click(t('action.openFolder'));
  const calls = await waitFor(() => {
    const c = openerCalls(s);
    return c.length ? c : null;
  }, { timeout: 10000, what: 'the folder opener to run' });
  assert.deepEqual(calls, [join(folder, 'clip_parts')]);
});
