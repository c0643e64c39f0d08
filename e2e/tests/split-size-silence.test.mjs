// Split by size and at silences in compatible mode; a video with the
// silence method is held to compatible mode.

import assert from 'node:assert/strict';
import { join } from 'node:path';
import { scenario } from '../lib/scenario.mjs';
import { fixture, listDir, probeDuration, sizeOf } from '../lib/app.mjs';

const ctx = scenario('split-size-silence', { requires: ['probe_media', 'plan_split_size', 'plan_split_silence', 'start_task'] });
const MIB = 1048576;

async function runToCompletion(app, folder, stem) {
  const { t } = app;
  await app.recordProgress();
  await app.click(t('action.startSplit'));
  await app.waitForTaskText(t('task.completed.split'), 150000);
  const parts = listDir(join(folder, `${stem}_parts`));
  assert.ok(parts && parts.length > 0, `no parts in ${folder}`);
  await app.waitForToast([t('toast.splitComplete'), t('toast.generated', { count: parts.length })]);
  const seen = await app.recordedProgress();
  assert.equal(seen[seen.length - 1], 100, `progress: ${seen}`);
  for (let i = 1; i < seen.length; i++) assert.ok(seen[i] >= seen[i - 1], `progress rises: ${seen}`);
  parts.forEach((p, i) => assert.match(p, new RegExp(`^segment-${String(i).padStart(3, '0')}\\.`)));
  assert.deepEqual(listDir(folder).filter((n) => n.startsWith('.')), [], 'no staging folder left');
  return parts.map((p) => join(folder, `${stem}_parts`, p));
}

ctx.step('split by size in compatible mode keeps every part under 1 MB', async () => {
  const { app, scenario: s } = ctx;
  const { t } = app;
  const input = fixture(s, 'big.mp4', 'size/big.mp4');
  await app.dropFiles([input]);
  await app.waitForText('big.mp4');

  await app.clickText(t('control.size'));
  await app.setNumber(t('control.limit'), 1);
  await app.clickText(t('control.compatible'));
  assert.deepEqual(await app.choice(t('control.compatible')), { checked: true, disabled: false });

  const parts = await runToCompletion(app, join(s.media, 'size'), 'big');
  assert.ok(parts.length >= 3, `a 3 MB file gives at least 3 parts, got ${parts.length}`);
  for (const p of parts) assert.ok(sizeOf(p) <= MIB, `${p} is ${sizeOf(p)} bytes`);
  const total = parts.reduce((sum, p) => sum + probeDuration(p), 0);
  assert.ok(Math.abs(total - 14) < 0.5, `parts add up to ${total} s`);
  await app.screenshot('split-size-completed');
});

ctx.step('speech splits at its two pauses in compatible mode', async () => {
  const { app, scenario: s } = ctx;
  const { t } = app;
  const input = fixture(s, 'speech.wav', 'speech/speech.wav');
  await app.dropFiles([input]);
  await app.waitForText('speech.wav');
  await app.checkBuilt(await app.invoke('plan_split_silence', {
    request: { input, output: join(s.dir, 'probe_parts'), thresholdDb: -40, minimumSeconds: 1, mode: 'compatible' },
  }));
  await app.clickText(t('control.compatible'));
  await app.clickText(t('control.silence'));
  // An audio file keeps the mode the user chose.
  assert.deepEqual(await app.choice(t('control.compatible')), { checked: true, disabled: false });
  assert.deepEqual(await app.choice(t('control.fast')), { checked: false, disabled: false });

  const parts = await runToCompletion(app, join(s.media, 'speech'), 'speech');
  assert.equal(parts.length, 3);
  // Cuts in the middle of the pauses (1.88-4.29 s and 5.74-8.13 s).
  const durations = parts.map(probeDuration);
  assert.ok(Math.abs(durations[0] - 3.08) < 0.35, `first part ${durations[0]} s`);
  assert.ok(Math.abs(durations[0] + durations[1] - 6.93) < 0.35, `second cut at ${durations[0] + durations[1]} s`);
  assert.ok(Math.abs(durations.reduce((a, b) => a + b) - 9.57) < 0.4, `total ${durations}`);
  await app.screenshot('split-silence-audio-completed');
}, { standalone: true });

ctx.step('a video with the silence method is forced into compatible mode', async () => {
  const { app, scenario: s } = ctx;
  const { t } = app;
  // Start from an audio file with the silence method in fast mode.
  if (!(await app.visibleText()).includes('speech.wav')) {
    await app.dropFiles([fixture(s, 'speech.wav', 'talk-audio/speech.wav')]);
    await app.waitForText('speech.wav');
  }
  await app.clickText(t('control.silence'));
  await app.clickText(t('control.fast'));
  assert.deepEqual(await app.choice(t('control.fast')), { checked: true, disabled: false });

  const input = fixture(s, 'talk.mp4', 'talk/talk.mp4');
  await app.dropFiles([input]);
  await app.waitForText('talk.mp4');
  assert.deepEqual(await app.choice(t('control.silence')), { checked: true, disabled: false });
  assert.deepEqual(await app.choice(t('control.compatible')), { checked: true, disabled: false });
  assert.deepEqual(await app.choice(t('control.fast')), { checked: false, disabled: true });

  // Leaving silence keeps compatible mode; coming back greys out fast again.
  await app.clickText(t('control.time'));
  assert.deepEqual(await app.choice(t('control.compatible')), { checked: true, disabled: false });
  assert.deepEqual(await app.choice(t('control.fast')), { checked: false, disabled: false });
  await app.clickText(t('control.silence'));
  assert.deepEqual(await app.choice(t('control.fast')), { checked: false, disabled: true });

  await app.checkBuilt(await app.invoke('plan_split_silence', {
    request: { input, output: join(s.dir, 'probe_parts'), thresholdDb: -40, minimumSeconds: 1, mode: 'compatible' },
  }));
  const parts = await runToCompletion(app, join(s.media, 'talk'), 'talk');
  assert.equal(parts.length, 2);
  assert.ok(Math.abs(probeDuration(parts[0]) - 5) < 0.3, 'cut in the middle of the silence at 4-6 s');
  await app.screenshot('split-silence-video-completed');
}, { standalone: true });
