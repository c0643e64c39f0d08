// A long task: a second start while it runs is refused, and cancelling it
// leaves no output folder and no FFmpeg process behind.

import assert from 'node:assert/strict';
import { join } from 'node:path';
import { scenario } from '../lib/scenario.mjs';
import { fixture, listDir, waitFor } from '../lib/app.mjs';
import { mediaProcesses, sleep, cmdline } from '../lib/procs.mjs';

const ctx = scenario('cancel', { requires: ['probe_media', 'plan_split_time', 'start_task', 'cancel_task', 'list_media_files', 'plan_merge'] });

ctx.step('a long compatible split starts and shows rising progress', async () => {
  const { app, scenario: s } = ctx;
  const { t } = app;
  const input = fixture(s, 'long.mp4', 'long/long.mp4');
  await app.chooseFile(() => app.clickOn(t('empty.chooseOneFile')), input);
  await app.waitForText('long.mp4');
  await app.clickText(t('control.compatible'));
  await app.setNumber(t('control.each'), 30);
  await app.click(t('action.startSplit'));
  await app.waitForTaskText(t('task.running.split'), 60000);
  assert.ok(await app.isEnabled(t('action.cancel')));
  // The start button is hidden while the task runs.
  assert.equal((await app.buttons(t('action.startSplit'))).length, 0);
  await waitFor(async () => (await app.progress()) > 0, { timeout: 120000, what: 'progress above 0%' });
  assert.ok(mediaProcesses(join(s.media, 'long')).length > 0, 'FFmpeg works on the file');
});

ctx.step('starting a merge while the split runs gives the busy error', async () => {
  const { app, scenario: s } = ctx;
  const { t } = app;
  const a = fixture(s, 'merge/batch/part 2.mp4', 'busy/a.mp4');
  const b = fixture(s, 'merge/batch/part 10.mp4', 'busy/b.mp4');
  await app.nav(t('nav.merge'));
  await app.dropFiles([a, b]);
  await app.waitForText('b.mp4');
  await app.click(t('action.checkMerge'));
  await app.click(t('action.startMerge'), 60000);
  await app.waitForToast([t('error.TASK_BUSY.message'), t('error.TASK_BUSY.suggestion')]);
  // The refused start leaves the merge ready to try again, and nothing was written.
  assert.ok(await app.isEnabled(t('action.checkMerge')));
  assert.deepEqual(listDir(join(s.media, 'busy')), ['a.mp4', 'b.mp4']);
  await app.screenshot('cancel-busy');
  await app.nav(t('nav.split'));
  await app.waitForText(t('task.running.split'));
});

ctx.step('cancelling shows the cancelled toast and leaves nothing behind', async () => {
  const { app, scenario: s } = ctx;
  const { t } = app;
  const folder = join(s.media, 'long');
  await app.click(t('action.cancel'));
  await app.waitForToast(t('toast.cancelled'), 20000);
  await app.waitForNoText(t('task.running.split'));
  // The last plan and the start button come back.
  const text = await app.visibleText();
  assert.ok(text.includes(t('plan.estimatedFiles', { count: 5 })), 'plan card with the estimate');
  assert.equal(await app.planOutput(), t('plan.output', { path: join(folder, 'long_parts') }), 'plan card with the output');
  assert.ok(await app.isEnabled(t('action.startSplit')));
  assert.equal(await app.progress(), null, 'no task card');

  await waitFor(() => mediaProcesses(folder).length === 0, { timeout: 5000, what: 'FFmpeg to be gone' });
  await sleep(500);
  assert.deepEqual(mediaProcesses(folder), []);
  assert.deepEqual(listDir(folder), ['long.mp4'], 'no output folder and no staging folder');
  await app.screenshot('cancel-cancelled');
});

ctx.step('closing the window while a task runs leaves no FFmpeg behind', async () => {
  const { app, scenario: s } = ctx;
  const { t } = app;
  const folder = join(s.media, 'long');
  await app.click(t('action.startSplit'));
  await app.waitForTaskText(t('task.running.split'), 60000);
  await waitFor(() => mediaProcesses(folder).some((pid) => cmdline(pid).some((a) => a.includes('segment'))),
    { timeout: 60000, what: 'the split to run FFmpeg' });
  const { exited, leftovers } = await app.stop({ watch: folder });
  ctx.app = null;
  assert.ok(exited, 'the program exits when its window closes');
  assert.deepEqual(leftovers, [], 'the exit guard killed every FFmpeg child');
  assert.deepEqual(listDir(folder).filter((n) => n !== 'long.mp4' && !n.startsWith('.')), [], 'nothing published');
});
