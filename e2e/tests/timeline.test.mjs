// The split workspace's timeline: before Start it shows where the cuts will
// fall, and the published parts then begin exactly there. Screenshots of the
// timeline for a video and for speech at both window sizes in both languages.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { scenario } from '../lib/scenario.mjs';
import { fixture, listDir, NotBuilt, probeDuration, waitFor } from '../lib/app.mjs';
import { sleep } from '../lib/procs.mjs';
import * as x11 from '../lib/x11.mjs';

const ctx = scenario('timeline', {
  locale: 'en',
  requires: ['probe_media', 'get_timeline', 'plan_split_time', 'plan_split_silence', 'start_task'],
});

const FPS = 25;
const SIZES = [[760, 560], [1040, 720]];

/** What the timeline card shows, once it is complete and its cuts answer the values on screen. */
async function timelineFor(app, basis) {
  return waitFor(async () => {
    const seen = await app.execute(`
      const card = document.querySelector('[data-testid="split-timeline"]');
      if (!card) return null;
      return {
        state: card.dataset.state,
        prediction: card.dataset.prediction,
        basis: card.dataset.predictionBasis,
        cuts: Array.from(card.querySelectorAll('.timeline__cut'), (e) => Number(e.dataset.cutSeconds)),
        silences: Array.from(card.querySelectorAll('.timeline__silence'),
          (e) => [Number(e.dataset.silenceStart), Number(e.dataset.silenceEnd)]),
        thumbnails: card.querySelectorAll('.timeline__thumb').length,
        peaks: Number(card.querySelector('canvas') ? card.querySelector('canvas').dataset.peaks : 0),
        parts: card.querySelectorAll('[role="option"]').length,
      };`);
    if (seen && seen.state === 'failed') throw new Error('the timeline card says the timeline is not available');
    return seen && seen.state === 'ready' && seen.prediction === 'fresh' && seen.basis === basis ? seen : null;
  }, { timeout: 90000, what: `the timeline with "${basis}" cuts` });
}

/** Skips the scenario while the program's plans do not yet say where their cuts fall. */
async function requirePrediction(app, command, request) {
  const answer = await app.invoke(command, { request });
  await app.checkBuilt(answer);
  assert.ok(answer.ok, `${command}: ${JSON.stringify(answer.error)}`);
  if (!answer.value.prediction) throw new NotBuilt(`the program answers ${command}, but its plans carry no prediction yet`);
}

async function shoot(app, name, lang) {
  const id = await app.mainWindow();
  for (const [w, h] of SIZES) {
    await x11.xdotool(['windowsize', id, String(w), String(h)]);
    await waitFor(async () => (await app.execute('return window.innerWidth')) === w, { what: `a window ${w} wide` });
    await sleep(900);
    await app.screenshot(`view-split-timeline-${name}-${lang}-${w}x${h}`);
  }
}

/** Switches the interface language in the settings view and comes back to the split workspace. */
async function speak(app, lang) {
  await app.nav(app.t('nav.settings'));
  await app.select(app.t('language.label'), app.t(lang === 'en' ? 'language.en' : 'language.zh'));
  app.setUi(lang);
  await app.nav(app.t('nav.split'));
  await app.waitForText(app.t('timeline.title'));
}

/** Shots of the timeline in English and Chinese; leaves the interface in English. */
async function shootBothLanguages(app, name, basis) {
  await shoot(app, name, 'en');
  await speak(app, 'zh');
  await timelineFor(app, basis);
  await shoot(app, name, 'zh');
  await speak(app, 'en');
  await timelineFor(app, basis);
}

/** Where each published part begins in the source: the running sum of the durations before it. */
function boundaries(durations) {
  const out = [];
  let at = 0;
  for (const d of durations.slice(0, -1)) {
    at += d;
    out.push(at);
  }
  return out;
}

function videoFrames(file) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-count_packets',
    '-show_entries', 'stream=nb_read_packets', '-of', 'csv=p=0', file], { timeout: 30000 }).toString().trim();
  return Number(out);
}

async function splitAndList(app, folder) {
  await app.click(app.t('action.startSplit'));
  await app.waitForTaskText(app.t('task.completed.split'), 120000);
  const parts = listDir(folder);
  assert.ok(parts && parts.length > 1, `parts in ${folder}: ${parts}`);
  return parts.map((p) => join(folder, p));
}

ctx.step('a fast video split cuts exactly where the timeline marked, on key frames', async () => {
  const { app, scenario: s } = ctx;
  const { t } = app;
  // Key frames every 48 frames (1.92 s): parts of 4 s must wait for the next one.
  const dir = join(s.media, 'keys');
  mkdirSync(dir, { recursive: true });
  const input = join(dir, 'keys.mp4');
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-nostdin', '-y',
    '-f', 'lavfi', '-i', `testsrc2=size=320x240:rate=${FPS}:duration=12`,
    '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=44100:duration=12',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '48', '-keyint_min', '48',
    '-sc_threshold', '0', '-c:a', 'aac', '-b:a', '64k', '-shortest', input], { timeout: 120000 });

  await requirePrediction(app, 'plan_split_time', { input, output: join(s.dir, 'probe_parts'), seconds: 4, mode: 'fast' });
  await app.dropFiles([input]);
  await app.waitForText('keys.mp4');
  await app.setNumber(t('control.each'), 4);
  const seen = await timelineFor(app, 'keyframes');
  assert.ok(seen.thumbnails > 0, 'thumbnails drawn');
  assert.ok(seen.peaks > 0, 'waveform drawn');
  assert.equal(seen.parts, seen.cuts.length + 1);
  // The first key frames at or after 4 s and 8 s.
  assert.deepEqual(seen.cuts.map((c) => Math.round(c * FPS)), [144, 240], `cuts ${seen.cuts}`);
  await shootBothLanguages(app, 'video', 'keyframes');

  const parts = await splitAndList(app, join(dir, 'keys_parts'));
  const published = boundaries(parts.map((p) => videoFrames(p) / FPS));
  assert.equal(published.length, seen.cuts.length, `boundaries ${published} against marks ${seen.cuts}`);
  published.forEach((b, i) =>
    assert.ok(Math.abs(b - seen.cuts[i]) <= 1 / FPS + 1e-6, `part ${i + 2} begins at ${b} s, marked at ${seen.cuts[i]} s`));
});

ctx.step('speech splits in the silences the timeline shaded, where it marked the cuts', async () => {
  const { app, scenario: s } = ctx;
  const { t } = app;
  const input = fixture(s, 'speech.wav', 'speech/speech.wav');
  await requirePrediction(app, 'plan_split_silence', {
    input, output: join(s.dir, 'probe_parts'), thresholdDb: -40, minimumSeconds: 1, mode: 'compatible',
  });
  await app.dropFiles([input]);
  await app.waitForText('speech.wav');
  await app.clickText(t('control.compatible'));
  await app.clickText(t('control.silence'));
  const seen = await timelineFor(app, 'silences');
  assert.equal(seen.thumbnails, 0, 'no thumbnails for audio');
  assert.ok(seen.peaks > 0, 'waveform drawn');
  // Two pauses of about 2 s, each holding its cut.
  assert.equal(seen.silences.length, 2, `silences ${JSON.stringify(seen.silences)}`);
  assert.equal(seen.cuts.length, 2);
  seen.cuts.forEach((c, i) => assert.ok(c > seen.silences[i][0] && c < seen.silences[i][1], `cut ${c} in its silence`));
  await shootBothLanguages(app, 'speech', 'silences');

  const parts = await splitAndList(app, join(s.media, 'speech', 'speech_parts'));
  const published = boundaries(parts.map(probeDuration));
  assert.equal(published.length, seen.cuts.length, `boundaries ${published} against marks ${seen.cuts}`);
  // Within one audio frame (1024 samples at the source's rate).
  const rate = Number(execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'a:0', '-show_entries', 'stream=sample_rate',
    '-of', 'csv=p=0', input], { timeout: 30000 }).toString().trim());
  published.forEach((b, i) =>
    assert.ok(Math.abs(b - seen.cuts[i]) <= 1024 / rate, `part ${i + 2} begins at ${b} s, marked at ${seen.cuts[i]} s`));
}, { standalone: true });
