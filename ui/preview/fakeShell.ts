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
  '/home/mei/Videos/Hangzhou trip 2024.mp4': media('/home/mei/Videos/Hangzhou trip 2024.mp4', 'video', 2712.4, 1843200000),
  '/home/mei/Videos/lectures/lecture 1.mp4': media('/home/mei/Videos/lectures/lecture 1.mp4', 'video', 1500, 420000000),
  '/home/mei/Videos/lectures/lecture 2.mp4': media('/home/mei/Videos/lectures/lecture 2.mp4', 'video', 1712, 480000000),
  '/home/mei/Videos/lectures/lecture 10.mp4': media('/home/mei/Videos/lectures/lecture 10.mp4', 'video', 1633.2, 455000000),
};

const answers: Record<string, (args: Record<string, unknown>) => unknown> = {
  get_settings: () => ({ version: 1, locale: lang, outputDirectory: params.get('out') }),
  save_settings: (args) => args.value,
  'plugin:updater|check': () => null,
  'plugin:log|log': () => null,
  'plugin:dialog|open': (args) => {
    picks += 1;
    if (args.directory) return params.get('folder') ?? '/home/mei/Videos/lectures';
    return args.multiple ? Object.keys(library).slice(1) : Object.keys(library)[0];
  },
  list_media_files: (args) => {
    if (args.directory === '/home/mei/Videos/lectures') return Object.keys(library).slice(1);
    throw { code: 'NOT_A_DIRECTORY', message: '这不是一个文件夹', suggestion: '', detail: '' };
  },
  probe_media: (args) => library[String(args.path)] ?? Promise.reject({ code: 'INPUT_UNREADABLE', message: '无法读取这个文件', suggestion: '', detail: '' }),
  plan_split_time: (args) => ({
    planId: `plan-${picks}`, kind: 'splitTime', output: `${(args.request as { output: string }).output}`,
    cutPoints: [], estimatedOutputCount: 5, durationSeconds: 2712.4,
  }),
  plan_split_size: (args) => ({ planId: 'plan-9', kind: 'splitSize', output: (args.request as { output: string }).output, cutPoints: [], estimatedOutputCount: 18 }),
  plan_split_silence: (args) => ({ planId: 'plan-9', kind: 'splitSilence', output: (args.request as { output: string }).output, cutPoints: [12, 40, 90], estimatedOutputCount: 4 }),
  plan_merge: (args) => ({ planId: 'plan-5', kind: 'merge', output: `${(args.request as { output: string }).output}.mp4`, cutPoints: [], estimatedOutputCount: 1 }),
  start_task: () => new Promise(() => {}),
  cancel_task: () => true,
  open_output: () => null,
};

(window as unknown as Record<string, unknown>).__TOVALIN__ = {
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

await import('../src/main');
export {};
