// Development preview: runs the interface against an in-page stand-in for the
// desktop shell, so views can be looked at in any browser (`npm run dev`, then
// open /preview/?lang=en-US). window.__preview.emit(event, payload) pushes an event.

type Handler = (payload: unknown) => void;

const params = new URLSearchParams(location.search);
const lang = params.get('lang');
const listeners = new Map<string, Set<Handler>>();
let picks = 0;

const media = (path: string, kind: 'video' | 'audio', durationSeconds: number, sizeBytes: number) => ({
  name: path.slice(path.lastIndexOf('/') + 1),
  kind,
  container: kind === 'video' ? 'mov,mp4,m4a,3gp,3g2,mj2' : 'mp3',
  durationSeconds,
  sizeBytes,
  video: kind === 'video' ? { codec: 'h264', width: 1920, height: 1080, frameRate: 29.97 } : null,
  audio: { codec: 'aac', sampleRate: 48000, channels: 2, channelLayout: 'stereo' },
});

const library: Record<string, ReturnType<typeof media>> = {
  '/home/mei/Videos/Hangzhou trip 2024.mp4': media(
    '/home/mei/Videos/Hangzhou trip 2024.mp4',
    'video',
    2712.4,
    1843200000,
  ),
  '/home/mei/Videos/lectures/lecture 1.mp4': media('/home/mei/Videos/lectures/lecture 1.mp4', 'video', 1500, 420000000),
  '/home/mei/Videos/lectures/lecture 2.mp4': media('/home/mei/Videos/lectures/lecture 2.mp4', 'video', 1712, 480000000),
  '/home/mei/Videos/lectures/lecture 10.mp4': media(
    '/home/mei/Videos/lectures/lecture 10.mp4',
    'video',
    1633.2,
    455000000,
  ),
  '/home/mei/Music/interview.m4a': media('/home/mei/Music/interview.m4a', 'audio', 1830.5, 29000000),
};

// A timeline that builds over a few polls: key frames and thumbnails first, the waveform last.
const KEYFRAME_STEP = 2.002;
const timelineAsks = new Map<string, number>();

function thumbnailsUrl(count: number): string {
  const canvas = document.createElement('canvas');
  canvas.width = 160 * count;
  canvas.height = 90;
  const ctx = canvas.getContext('2d')!;
  for (let i = 0; i < count; i++) {
    const hue = (i * 37) % 360;
    const gradient = ctx.createLinearGradient(i * 160, 0, i * 160 + 160, 90);
    gradient.addColorStop(0, `hsl(${hue} 45% 62%)`);
    gradient.addColorStop(1, `hsl(${(hue + 60) % 360} 40% 32%)`);
    ctx.fillStyle = gradient;
    ctx.fillRect(i * 160, 0, 160, 90);
    ctx.fillStyle = 'rgba(255,255,255,0.85)';
    ctx.font = 'bold 28px sans-serif';
    ctx.fillText(String(i + 1), i * 160 + 60, 58);
  }
  return canvas.toDataURL('image/jpeg', 0.8);
}

function peaksUrl(buckets: number, speech: boolean): string {
  const bytes = new Uint8Array(buckets * 2);
  for (let i = 0; i < buckets; i++) {
    const pause = speech && Math.floor(i / 90) % 4 === 3;
    const level = pause ? 2 : 30 + 80 * Math.abs(Math.sin(i / 17) * Math.cos(i / 61));
    bytes[2 * i] = (256 - Math.round(level * (0.8 + 0.2 * Math.sin(i)))) & 0xff;
    bytes[2 * i + 1] = Math.round(level);
  }
  let text = '';
  bytes.forEach((b) => (text += String.fromCharCode(b)));
  return `data:application/octet-stream;base64,${btoa(text)}`;
}

function timeline(path: string) {
  const info = library[path];
  const asks = (timelineAsks.get(path) ?? 0) + 1;
  timelineAsks.set(path, asks);
  const duration = info?.durationSeconds ?? 60;
  const count = 40;
  const video = info?.kind !== 'audio';
  const early = asks < 2;
  return {
    id: '9f2c',
    duration,
    start: 0,
    kind: video ? 'video' : 'audio',
    complete: asks >= 4,
    keyframes: !video
      ? { state: 'none' }
      : early
        ? { state: 'pending' }
        : {
            state: 'ready',
            times: Array.from({ length: Math.floor(duration / KEYFRAME_STEP) }, (_, i) => i * KEYFRAME_STEP),
          },
    thumbnails: !video
      ? { state: 'none' }
      : early
        ? { state: 'pending' }
        : {
            state: 'ready',
            url: thumbnailsUrl(count),
            count,
            columns: count,
            tile_width: 160,
            tile_height: 90,
            times: Array.from({ length: count }, (_, i) => (i * duration) / count),
          },
    peaks:
      asks < 4
        ? { state: 'pending' }
        : { state: 'ready', url: peaksUrl(2000, params.get('speech') !== null), buckets: 2000 },
  };
}

function predict(duration: number, seconds: number, basis: 'keyframes' | 'exact' | 'estimate') {
  const cuts: number[] = [];
  for (let at = seconds; at < duration - 0.5; at += seconds) {
    cuts.push(basis === 'keyframes' ? Math.ceil(at / KEYFRAME_STEP - 1e-9) * KEYFRAME_STEP : at);
  }
  const bounds = [0, ...cuts, duration];
  return { basis, cuts, parts: cuts.map((c, i) => c - bounds[i]).concat(duration - bounds[cuts.length]) };
}

const answers: Record<string, (args: Record<string, unknown>) => unknown> = {
  get_timeline: (args) => timeline(String(args.path)),
  get_settings: () => ({ version: 1, locale: lang, outputDirectory: params.get('out') }),
  save_settings: (args) => args.value,
  'plugin:updater|check': () => null,
  'plugin:log|log': () => null,
  'plugin:dialog|open': (args) => {
    picks += 1;
    if (args.directory) return params.get('folder') ?? '/home/mei/Videos/lectures';
    if (args.multiple) return Object.keys(library).slice(1, 4);
    return params.get('pick') === 'audio' ? '/home/mei/Music/interview.m4a' : Object.keys(library)[0];
  },
  list_media_files: (args) => {
    if (args.directory === '/home/mei/Videos/lectures') return Object.keys(library).slice(1, 4);
    throw { code: 'NOT_A_DIRECTORY', message: '这不是一个文件夹', suggestion: '', detail: '' };
  },
  probe_media: (args) =>
    library[String(args.path)] ??
    Promise.reject({ code: 'INPUT_UNREADABLE', message: '无法读取这个文件', suggestion: '', detail: '' }),
  plan_split_time: (args) => {
    const request = args.request as { input: string; output: string; seconds: number; mode: string };
    const duration = library[request.input]?.durationSeconds ?? 60;
    const prediction = predict(duration, request.seconds, request.mode === 'fast' ? 'keyframes' : 'exact');
    return {
      planId: `plan-${picks}`,
      kind: 'splitTime',
      output: request.output,
      cutPoints: [],
      estimatedOutputCount: prediction.parts.length,
      durationSeconds: duration,
      prediction,
    };
  },
  plan_split_size: (args) => {
    const request = args.request as { input: string; output: string };
    const duration = library[request.input]?.durationSeconds ?? 60;
    const prediction = predict(duration, duration / 18, 'estimate');
    return {
      planId: 'plan-9',
      kind: 'splitSize',
      output: request.output,
      cutPoints: [],
      estimatedOutputCount: 18,
      prediction,
    };
  },
  plan_split_silence: (args) => {
    const request = args.request as { input: string; output: string };
    const duration = library[request.input]?.durationSeconds ?? 60;
    const silences = Array.from({ length: 9 }, (_, i) => ({
      start: ((i + 1) * duration) / 10 - duration / 80,
      end: ((i + 1) * duration) / 10 + duration / 80,
    }));
    const cuts = silences.map((s) => (s.start + s.end) / 2);
    const bounds = [0, ...cuts, duration];
    return {
      planId: 'plan-9',
      kind: 'splitSilence',
      output: request.output,
      cutPoints: cuts,
      estimatedOutputCount: 10,
      prediction: { basis: 'silences', cuts, silences, parts: bounds.slice(1).map((b, i) => b - bounds[i]) },
    };
  },
  plan_merge: (args) => ({
    planId: 'plan-5',
    kind: 'merge',
    output: `${(args.request as { output: string }).output}.mp4`,
    cutPoints: [],
    estimatedOutputCount: 1,
  }),
  start_task: () => new Promise(() => {}),
  cancel_task: () => true,
  open_output: () => null,
};

// Inside the shell's development window its own bridge is frozen in place;
// the page's bridge module takes this stand-in first.
(window as unknown as Record<string, unknown>).__TOVALIN_PREVIEW__ = {
  invoke: async (command: string, args: Record<string, unknown> = {}) => {
    const answer = answers[command];
    if (!answer) throw `unknown command ${command}`;
    return answer(args);
  },
  listen: (event: string, handler: Handler) => {
    const set = listeners.get(event) ?? new Set<Handler>();
    set.add(handler);
    listeners.set(event, set);
    return () => set.delete(handler);
  },
};

(window as unknown as Record<string, unknown>).__preview = {
  emit: (event: string, payload: unknown) => listeners.get(event)?.forEach((handler) => handler(payload)),
};

if (!(window as unknown as Record<string, unknown>).__TOVALIN__) {
  (window as unknown as Record<string, unknown>).__TOVALIN__ = (
    window as unknown as Record<string, unknown>
  ).__TOVALIN_PREVIEW__;
}

await import('../src/main');
export {};
