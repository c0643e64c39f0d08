// Errors a user can cause show the catalogue's texts and change nothing on disk.

import assert from 'node:assert/strict';
import { join } from 'node:path';
import { scenario } from '../lib/scenario.mjs';
import { fixture, listDir, waitFor } from '../lib/app.mjs';

const ctx = scenario('errors', { requires: ['probe_media', 'plan_split_time'] });

const refusedImports = [
  { name: 'a file without video or audio', fixture: 'subtitles.mkv', code: 'UNSUPPORTED_MEDIA' },
  { name: 'a text file under a media name', fixture: 'notes.mp4', code: 'INPUT_UNREADABLE' },
];

for (const c of refusedImports) {
  ctx.step(`importing ${c.name} shows ${c.code} and empties the workspace`, async () => {
    const { app, scenario: s } = ctx;
    const { t } = app;
    // A good file first, so the failed import visibly empties the workspace.
    await app.dropFiles([fixture(s, 'clip.mp4', `${c.code}/clip.mp4`)]);
    await app.waitForText('clip.mp4');
    await app.dropFiles([fixture(s, c.fixture, `${c.code}/${c.fixture}`)]);
    await app.waitForToast([t(`error.${c.code}.message`), t(`error.${c.code}.suggestion`)]);
    await app.waitForText(t('empty.chooseOneFile'));
    assert.ok(!(await app.visibleText()).includes('clip.mp4'));
    await app.screenshot(`errors-${c.code}`);
    await app.dismissToasts();
  });
}

ctx.step('a part duration longer than the file is refused before anything runs', async () => {
  const { app, scenario: s } = ctx;
  const { t } = app;
  const input = fixture(s, 'clip.mp4', 'long-part/clip.mp4');
  await app.dropFiles([input]);
  await app.waitForText('clip.mp4');
  await app.setNumber(t('control.each'), 20);
  // The values on screen are planned in the background and the refusal shows
  // with its advice where the plan would be, before Start is pressed.
  const refusal = t('error.SPLIT_DURATION_TOO_LONG.message');
  const advice = t('error.SPLIT_DURATION_TOO_LONG.suggestion');
  await waitFor(
    () =>
      app.execute(
        `const note = document.querySelector('[data-testid="split-error"]');
         return !!note && note.textContent.includes(arguments[0]) && note.textContent.includes(arguments[1]);`,
        [refusal, advice],
      ),
    { what: 'the refusal with its advice' },
  );
  await app.click(t('action.startSplit'));
  await app.waitForToast([t('error.SPLIT_DURATION_TOO_LONG.message'), t('error.SPLIT_DURATION_TOO_LONG.suggestion')]);
  assert.ok(await app.isEnabled(t('action.startSplit')), 'the start button is available again');
  assert.equal(await app.progress(), null, 'no task card');
  assert.deepEqual(listDir(join(s.media, 'long-part')), ['clip.mp4']);
  await app.screenshot('errors-duration-too-long');
});
