// Settings: the language and a custom output folder are saved, survive a
// restart of the program, and the next plan writes into that folder.

import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { scenario } from '../lib/scenario.mjs';
import { fixture, listDir, launch, waitFor } from '../lib/app.mjs';

const ctx = scenario('settings', { requires: ['probe_media', 'plan_split_time', 'start_task'] });

function storedSettings(s) {
  const file = join(s.home, '.config', 'io.tovalin.Tovalin', 'settings.json');
  return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : null;
}

ctx.step('the language switches to English at once and is stored', async () => {
  const { app, scenario: s } = ctx;
  assert.equal(await app.execute('return document.documentElement.lang'), 'zh-CN', 'a Chinese system starts in Chinese');
  await app.nav(app.t('nav.settings'));
  await app.waitForText(app.t('settings.language.title'));
  await app.select(app.t('language.label'), app.t('language.en'));
  app.setUi('en');
  await app.waitForText(app.t('settings.language.title'));
  assert.equal(await app.execute('return document.documentElement.lang'), 'en-US');
  assert.equal(await app.selectValue(app.t('language.label')), 'en-US');
  await waitFor(() => storedSettings(s)?.locale === 'en-US', { timeout: 5000, what: 'the stored locale' });
  assert.deepEqual(await app.toasts(), [], 'a language change raises no toast');
});

ctx.step('a cancelled folder dialog leaves the output next to the source', async () => {
  const { app, scenario: s } = ctx;
  const { t } = app;
  await app.cancelDialog(() => app.clickText(t('settings.output.customOption')));
  await waitFor(async () => (await app.choice(t('settings.output.sourceOption')))?.checked === true,
    { what: 'the mode to stay "source"' });
  assert.equal(storedSettings(s).outputDirectory, null);
});

ctx.step('a custom output folder is chosen in the folder dialog', async () => {
  const { app, scenario: s } = ctx;
  const { t } = app;
  const custom = join(s.dir, 'custom out');
  mkdirSync(custom, { recursive: true });
  await app.chooseFolder(() => app.click(t('settings.output.chooseFolder')), custom);
  await app.waitForToast(t('settings.saved'));
  await waitFor(async () => (await app.choice(t('settings.output.customOption')))?.checked === true, { what: 'custom mode' });
  const pathButton = await app.button(t('settings.output.changeCustomPath', { path: custom }));
  assert.equal(await pathButton.attribute('title'), custom);
  assert.deepEqual(storedSettings(s), { version: 1, locale: 'en-US', outputDirectory: custom });
  await app.screenshot('settings-saved');
});

ctx.step('after a restart both are kept and the next split writes into the custom folder', async () => {
  const { scenario: s } = ctx;
  await ctx.app.stop();
  ctx.app = null;
  // Still a Chinese system: the stored choice wins.
  ctx.app = await launch(s, { locale: 'zh', ui: 'en' });
  const app = ctx.app;
  await app.waitForLanguage();
  const { t } = app;
  const custom = join(s.dir, 'custom out');
  assert.equal(await app.execute('return document.documentElement.lang'), 'en-US');
  await app.nav(t('nav.settings'));
  await app.waitForText(t('settings.output.title'));
  await waitFor(async () => (await app.choice(t('settings.output.customOption')))?.checked === true, { what: 'custom mode' });
  assert.equal(await app.selectValue(t('language.label')), 'en-US');
  assert.equal(await (await app.button(t('settings.output.changeCustomPath', { path: custom }))).attribute('title'), custom);
  await app.screenshot('settings-after-restart');

  await app.nav(t('nav.split'));
  const input = fixture(s, 'clip.mp4', 'source/clip.mp4');
  await app.dropFiles([input]);
  await app.waitForText('clip.mp4');
  await app.setNumber(t('control.each'), 6);
  await app.click(t('action.startSplit'));
  await app.waitForTaskText(t('task.completed.split'), 90000);
  await app.waitForToast([t('toast.splitComplete'), t('toast.generated', { count: 2 })]);
  assert.deepEqual(listDir(join(custom, 'clip_parts')), ['segment-000.mp4', 'segment-001.mp4']);
  assert.deepEqual(listDir(join(s.media, 'source')), ['clip.mp4'], 'nothing next to the source');
  await app.screenshot('settings-custom-output');
});
