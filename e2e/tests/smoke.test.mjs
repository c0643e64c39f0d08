// The program opens under WebDriver and its bridge carries commands, errors
// and events between the page and the back end.

import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { scenario } from '../lib/scenario.mjs';
import { fixture, waitFor, listDir, probeDuration } from '../lib/app.mjs';

const ctx = scenario('smoke', { locale: 'en' });

ctx.step('the window opens with its title and size', async () => {
  const { app } = ctx;
  assert.equal(await app.session.title(), 'Tovalin');
  const rect = await app.session.windowRect();
  assert.equal(rect.width, 1040);
  assert.equal(rect.height, 720);
  assert.equal(await app.execute('return typeof window.__TOVALIN__.invoke'), 'function');
  // The page is the program's own, served from inside it.
  const url = await app.session.url();
  assert.doesNotMatch(url, /^(https?|file):/, `page loaded from ${url}`);
}, { needs: [] });

ctx.step('probe_media answers a media summary of a generated file', async () => {
  const { app } = ctx;
  const path = fixture(ctx.scenario, 'clip.mp4');
  const answer = await app.invoke('probe_media', { path });
  assert.equal(answer.ok, true, JSON.stringify(answer));
  const info = answer.value;
  assert.equal(info.kind, 'video');
  assert.equal(info.name, 'clip.mp4');
  assert.ok(Math.abs(info.durationSeconds - 12) < 0.2, `duration ${info.durationSeconds}`);
  assert.equal(info.video.width, 320);
  assert.equal(info.video.height, 240);
  assert.equal(info.audio.sampleRate, 44100);
}, { needs: ['probe_media'] });

ctx.step('a failing command rejects with a coded error record', async () => {
  const { app } = ctx;
  const answer = await app.invoke('probe_media', { path: join(ctx.scenario.media, 'missing.mp4') });
  assert.equal(answer.ok, false);
  assert.equal(typeof answer.error, 'object', JSON.stringify(answer));
  assert.equal(answer.error.code, 'INPUT_UNREADABLE');
  for (const key of ['message', 'suggestion', 'detail']) {
    assert.equal(typeof answer.error[key], 'string', `error.${key}`);
  }
  const unknown = await app.invoke('no_such_command', {});
  assert.equal(unknown.ok, false);
}, { needs: ['probe_media'] });

ctx.step('task snapshots are pushed to the page while a task runs', async () => {
  const { app } = ctx;
  const input = fixture(ctx.scenario, 'clip.mp4', 'events/clip.mp4');
  await app.execute(`
    window.__e2eSnapshots = [];
    window.__TOVALIN__.listen('task://updated', (s) => window.__e2eSnapshots.push(s));`);
  const plan = await app.invoke('plan_split_time', {
    request: { input, output: join(ctx.scenario.media, 'events', 'clip_parts'), seconds: 4, mode: 'fast' },
  });
  assert.equal(plan.ok, true, JSON.stringify(plan));
  assert.equal(plan.value.estimatedOutputCount, 3);
  const started = await app.invoke('start_task', { planId: plan.value.planId });
  assert.equal(started.ok, true, JSON.stringify(started));
  const taskId = started.value;
  const snapshots = await waitFor(async () => {
    const list = await app.execute('return window.__e2eSnapshots');
    return list.some((s) => s.state !== 'running') ? list : null;
  }, { timeout: 90000, what: 'the final snapshot' });
  await app.checkBuilt();
  const mine = snapshots.filter((s) => s.taskId === taskId);
  assert.ok(mine.length >= 2, `snapshots: ${JSON.stringify(snapshots)}`);
  assert.equal(mine[0].state, 'running');
  assert.equal(mine[0].kind, 'splitTime');
  const last = mine[mine.length - 1];
  assert.equal(last.state, 'completed', JSON.stringify(last));
  assert.equal(last.progress, 1);
  for (let i = 1; i < mine.length; i++) {
    assert.ok(mine[i].progress >= mine[i - 1].progress, 'progress never goes back');
  }
  assert.equal(last.outputs.length, 3);
  for (const out of last.outputs) {
    assert.ok(existsSync(out.path), out.path);
    assert.ok(Math.abs(probeDuration(out.path) - 4) < 0.5, `${out.path} lasts about 4 s`);
  }
  assert.deepEqual(listDir(join(ctx.scenario.media, 'events')), ['clip.mp4', 'clip_parts']);
}, { needs: ['plan_split_time', 'start_task'] });

ctx.step('a screenshot shows the window', async () => {
  const { app } = ctx;
  const file = await app.screenshot('smoke');
  const png = readFileSync(file);
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  // Width and height from the IHDR chunk: the web view fills the window.
  const width = png.readUInt32BE(16);
  const height = png.readUInt32BE(20);
  assert.ok(width >= 760 && width <= 1040, `width ${width}`);
  assert.ok(height >= 500 && height <= 720, `height ${height}`);
}, { needs: [], standalone: true });
