// Generates the media the end-to-end scenarios work on: short, small and
// deterministic, made with ffmpeg's lavfi sources, espeak-ng and sox.
//
// Usage: node e2e/lib/fixtures.mjs DIR

import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';

function ff(args) {
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-nostdin', '-y', ...args], {
    stdio: ['ignore', 'inherit', 'inherit'],
    timeout: 120000,
  });
}

const VIDEO = ['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p'];
const AUDIO = ['-c:a', 'aac', '-b:a', '64k'];

// The colours of the merge clips, in the order the merge must join them.
export const MERGE_CLIPS = [
  { rel: 'loose/Part 1.mp4', color: 'red', rgb: [255, 0, 0] },
  { rel: 'batch/part 2.mp4', color: 'green', rgb: [0, 128, 0] },
  { rel: 'loose2/part 3.mp4', color: 'blue', rgb: [0, 0, 255] },
  { rel: 'batch/part 10.mp4', color: 'yellow', rgb: [255, 255, 0] },
];
export const MERGE_CLIP_SECONDS = 2;

export function generate(dir) {
  mkdirSync(dir, { recursive: true });
  const at = (name) => join(dir, name);

  // 12 s video with sound and a key frame every second: a fast split at
  // whole seconds lands on key frames.
  ff(['-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25:duration=12',
    '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=44100:duration=12',
    ...VIDEO, '-g', '25', '-keyint_min', '25', '-sc_threshold', '0', ...AUDIO, '-shortest', at('clip.mp4')]);

  // A longer video for the cancelled task and the busy check: long enough
  // that re-encoding it takes a while on this machine.
  ff(['-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=25:duration=150',
    '-f', 'lavfi', '-i', 'sine=frequency=330:sample_rate=44100:duration=150',
    ...VIDEO, '-g', '50', ...AUDIO, '-shortest', at('long.mp4')]);

  // About 3 MB of noisy video for the size split with a 1 MB limit.
  ff(['-f', 'lavfi', '-i', 'testsrc2=size=480x270:rate=25:duration=14',
    '-f', 'lavfi', '-i', 'sine=frequency=550:sample_rate=44100:duration=14',
    '-vf', 'noise=alls=40:allf=t', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p',
    '-b:v', '1700k', '-maxrate', '1700k', '-bufsize', '800k', '-g', '25', ...AUDIO, '-shortest', at('big.mp4')]);

  // Speech with two long pauses: three phrases, 2 s of silence between them.
  const phrases = ['The first part of the recording.', 'Here is the second part.', 'And this is the end.'];
  const pieces = phrases.map((text, i) => {
    const raw = at(`.phrase${i}.wav`);
    execFileSync('espeak-ng', ['-v', 'en', '-s', '150', '-w', raw, text], { timeout: 30000 });
    if (i === phrases.length - 1) return raw;
    const padded = at(`.phrase${i}-padded.wav`);
    execFileSync('sox', [raw, padded, 'pad', '0', '2'], { timeout: 30000 });
    return padded;
  });
  execFileSync('sox', [...pieces, at('speech.wav')], { timeout: 30000 });

  // Video whose sound is silent from 4 s to 6 s.
  ff(['-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25:duration=10',
    '-f', 'lavfi', '-i', "aevalsrc='0.5*sin(2*PI*440*t)*(1-between(t,4,6))':s=44100:d=10",
    ...VIDEO, '-g', '25', ...AUDIO, '-shortest', at('talk.mp4')]);

  // Merge clips of one colour each, all with the same codecs.
  for (const clip of MERGE_CLIPS) {
    const path = join(dir, 'merge', clip.rel);
    mkdirSync(join(path, '..'), { recursive: true });
    ff(['-f', 'lavfi', '-i', `color=c=${clip.color}:size=320x240:rate=25:duration=${MERGE_CLIP_SECONDS}`,
      '-f', 'lavfi', '-i', `sine=frequency=440:sample_rate=44100:duration=${MERGE_CLIP_SECONDS}`,
      ...VIDEO, '-g', '25', ...AUDIO, '-shortest', path]);
  }

  // An audio file, to mix with a video in a merge.
  ff(['-f', 'lavfi', '-i', 'sine=frequency=660:sample_rate=44100:duration=3', ...AUDIO, at('tone.m4a')]);

  // A file with a subtitle stream only: readable, but nothing to split.
  writeFileSync(at('.subs.srt'), '1\n00:00:00,000 --> 00:00:02,000\nHello\n\n2\n00:00:03,000 --> 00:00:05,000\nWorld\n');
  ff(['-i', at('.subs.srt'), '-c:s', 'srt', at('subtitles.mkv')]);

  // A text file under a media name.
  writeFileSync(at('notes.mp4'), 'these are notes, not a video\n');

  writeFileSync(at('.done'), 'ok\n');
}

if (process.argv[1] && process.argv[1].endsWith('fixtures.mjs')) {
  const dir = process.argv[2];
  if (!dir) {
    console.error('usage: node e2e/lib/fixtures.mjs DIR');
    process.exit(2);
  }
  if (!existsSync(join(dir, '.done'))) generate(dir);
}
