// The interface in real use: every view at the smallest and the usual window
// size in both languages (screenshots and the accessibility check), a merge
// started again after a cancel, and a web process killed while a task runs.

import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { scenario } from '../lib/scenario.mjs';
import { fixture, waitFor } from '../lib/app.mjs';
import { axeFindings } from '../lib/axe.mjs';
import { descendants, exeOf, kill, sleep } from '../lib/procs.mjs';
import * as x11 from '../lib/x11.mjs';

const ctx = scenario('interface', { requires: ['probe_media', 'plan_split_time', 'start_task', 'cancel_task', 'get_task', 'plan_merge', 'list_media_files'] });

const SIZES = [[760, 560], [1040, 720]];
const LONG_NAME = `${'一段很长的文件名 with a long English part '.repeat(5)}`.slice(0, 196) + '.mp4';

async function resize(app, [w, h]) {
  const id = await app.mainWindow();
  await x11.xdotool(['windowsize', id, String(w), String(h)]);
  await waitFor(async () => (await app.execute('return window.innerWidth')) === w, { what: `a window ${w} wide` });
}

/** Screenshots this view at both sizes and runs the accessibility check on it. */
async function look(app, name, lang) {
  for (const size of SIZES) {
    await resize(app, size);
    await sleep(900);
    await app.screenshot(`view-${name}-${lang}-${size[0]}x${size[1]}`);
  }
  const findings = await axeFindings(app);
  assert.deepEqual(findings, [], `accessibility findings in ${name} (${lang})`);
  const overflow = await app.execute(`
    return Array.from(document.querySelectorAll('button, label, h1, h2, .media-card__name, .path-line'))
      .filter((e) => e.offsetParent && e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).overflow === 'visible')
      .map((e) => e.textContent.trim().slice(0, 40));`);
  assert.deepEqual(overflow, [], `text spilling out of its box in ${name} (${lang})`);
}

async function setLanguage(app, lang) {
  const { t } = app;
  await app.nav(t('nav.settings'));
  // Each language is named in itself, the same in both interfaces.
  await app.select(t('language.label'), t(lang === 'en' ? 'language.en' : 'language.zh'));
  app.setUi(lang);
  await app.waitForText(app.t('settings.output.title'));
}

for (const lang of ['zh', 'en']) {
  ctx.step(`every view at both sizes in ${lang === 'zh' ? 'Chinese' : 'English'}`, async () => {
    const { app, scenario: s } = ctx;
    await setLanguage(app, lang);
    const { t } = app;
    await look(app, 'settings', lang);

    await app.nav(t('nav.split'));
    await look(app, 'split-empty', lang);
    const dir = join(s.media, `views-${lang}`);
    mkdirSync(dir, { recursive: true });
    const long = join(dir, LONG_NAME);
    copyFileSync(fixture(s, 'clip.mp4', `views-${lang}/clip.mp4`), long);
    await app.dropFiles([long]);
    await app.waitForText(t('control.silence'));
    await app.clickText(t('control.silence'));
    await look(app, 'split-file', lang);
    // A result on screen (a short name: the long one leaves no room for its parts' names).
    const short = fixture(s, 'clip.mp4', `views-${lang}/short/clip.mp4`);
    await app.dropFiles([short]);
    await app.waitForText('clip.mp4');
    await app.clickText(t('control.time'));
    await app.setNumber(t('control.each'), 6);
    await app.click(t('action.startSplit'));
    await app.waitForTaskText(t('task.completed.split'), 90000);
    await look(app, 'split-completed', lang);

    await app.nav(t('nav.merge'));
    await look(app, 'merge-empty', lang);
    const b = fixture(s, 'merge/batch/part 2.mp4', `views-${lang}/part 2.mp4`);
    await app.dropFiles([long, b]);
    await waitFor(async () => (await app.buttons('↑')).length === 2, { timeout: 30000, what: 'two rows' });
    await app.click(t('action.checkMerge'));
    await app.waitForText(t('action.startMerge'), 60000);
    await look(app, 'merge-plan', lang);
    // Leave the next language's pass an empty list.
    for (const remove of await app.session.findAll('css selector', '[data-testid="media-remove"]')) await remove.click().catch(() => {});
    await app.nav(t('nav.split'));
    for (const remove of await app.session.findAll('css selector', '[data-testid="media-remove"]')) await remove.click().catch(() => {});
    await resize(app, [1040, 720]);
  });
}

ctx.step('a merge can be started again after a cancel', async () => {
  const { app, scenario: s } = ctx;
  const { t } = app;
  const a = fixture(s, 'long.mp4', 'again/a.mp4');
  const b = fixture(s, 'long.mp4', 'again/b.mp4');
  await app.nav(t('nav.merge'));
  await app.dropFiles([a, b]);
  await waitFor(async () => (await app.buttons('↑')).length === 2, { timeout: 30000, what: 'two rows' });
  await app.clickText(t('control.compatible'));
  await app.click(t('action.checkMerge'));
  await app.click(t('action.startMerge'), 60000);
  await app.waitForTaskText(t('task.running.merge'), 60000);
  await app.click(t('action.cancel'));
  await app.waitForToast(t('toast.cancelled'), 30000);
  await app.waitForNoText(t('task.running.merge'));
  // One notice for a cancel: no error toast besides it.
  assert.equal(await app.execute('return document.querySelectorAll(\'[data-testid="toast-error"]\').length'), 0);
  await app.click(t('action.startMerge'), 60000);
  await app.waitForTaskText(t('task.running.merge'), 60000);
  // An installed update asking to restart now is refused while the task runs.
  const restart = await app.execute(`
    return window.__TOVALIN__.invoke('plugin:process|restart', {}).then(() => 'restarting', (e) => String(e));`);
  assert.match(restart, /task is running/);
  assert.ok((await app.visibleText()).includes(t('task.running.merge')), 'the task goes on');
  await look(app, 'merge-running', app.ui);
  await resize(app, [1040, 720]);
  await app.click(t('action.cancel'));
  await app.waitForToast(t('toast.cancelled'), 30000);
});

ctx.step('a killed web process comes back showing the running task', async () => {
  const { app, scenario: s } = ctx;
  const { t } = app;
  await app.dismissToasts();
  await app.nav(t('nav.split'));
  const input = fixture(s, 'long.mp4', 'crash/long.mp4');
  await app.dropFiles([input]);
  await app.waitForText('long.mp4');
  await app.clickText(t('control.time'));
  await app.clickText(t('control.compatible'));
  await app.setNumber(t('control.each'), 30);
  await app.click(t('action.startSplit'));
  await app.waitForTaskText(t('task.running.split'), 60000);
  // The web process itself (not the sandbox launcher whose arguments name it).
  const web = descendants(app.pid).filter((p) => /\/WebKitWebProcess$/.test(exeOf(p) ?? ''));
  assert.ok(web.length > 0, 'a WebKitWebProcess under the program');
  await app.execute('window.__e2eBeforeKill = true');
  for (const pid of web) kill(pid, 'SIGKILL');
  // WebDriver's session ends with the web process it drove; the program's
  // log shows the new page asking for the task and showing it again.
  const log = join(s.home, '.local', 'state', 'io.tovalin.Tovalin', 'logs', 'tovalin.log');
  await waitFor(() => {
    const text = existsSync(log) ? readFileSync(log, 'utf8') : '';
    return text.includes('event=web_process_terminated') && /event=task_resumed taskId="task-\d+" state="running"/.test(text);
  }, { timeout: 60000, what: 'the reloaded page to show the running task' });
  // The new page paints a moment after it has logged.
  await sleep(6000);
  await app.screenshotScreen('interface-after-web-process-kill');
  ctx.sessionGone = true;
});
