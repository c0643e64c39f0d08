import { describe, expect, it, vi } from 'vitest';
import { translate } from '../i18n/translate';
import { appError, deferred, media, plan, probeFrom, snapshot, type Deferred } from '../test/fakeBridge';
import { isLoading, queueSummary, taskOf, WorkspaceController, type ControllerDeps } from './controller';

type Answer = unknown | ((args: Record<string, unknown>) => unknown);

function setup(answers: Record<string, Answer> = {}, options: { outputDirectory?: string | null } = {}) {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const activate = vi.fn();
  const openDialog = vi.fn<ControllerDeps['openDialog']>(async () => null);
  const deps: ControllerDeps = {
    invoke: async (command, args) => {
      calls.push({ command, args });
      const answer = answers[command];
      const value = typeof answer === 'function' ? (answer as (a: Record<string, unknown>) => unknown)(args) : answer;
      return value instanceof Promise ? value : Promise.resolve(value);
    },
    openDialog,
    outputDirectory: () => options.outputDirectory ?? null,
    t: (key, params) => translate('zh-CN', key, params),
    activate,
  };
  const controller = new WorkspaceController(deps);
  const of = (command: string) => calls.filter((c) => c.command === command).map((c) => c.args);
  return {
    controller,
    calls,
    of,
    activate,
    openDialog,
    split: () => controller.getState().split,
    merge: () => controller.getState().merge,
  };
}

const trip = media('/media/a/trip.mp4', 'video');
const song = media('/media/a/song.mp3', 'audio');
const probe = probeFrom({ [trip.path]: trip, [song.path]: song });

async function loaded(answers: Record<string, Answer> = {}, options = {}) {
  const env = setup({ probe_media: probe, ...answers }, options);
  await env.controller.importPaths('split', [trip.path]);
  return env;
}

describe('workspace defaults', () => {
  it('start with the documented values in both workspaces', () => {
    const { split, merge } = setup();
    const common = { files: [], phase: { kind: 'idle' }, plan: null, error: null };
    expect(split()).toEqual({
      ...common,
      splitMethod: 'time',
      splitSeconds: 600,
      splitMaxBytes: 104857600,
      silenceThresholdDb: 60,
      minimumSilenceSeconds: 1,
      processingMode: 'fast',
      atPauses: false,
      pauseMinimumSeconds: 0.3,
      chaptersPerPart: 1,
      queue: null,
    });
    expect(merge()).toEqual({ ...common, processingMode: 'fast', chapterPerInput: true, comparison: null });
  });
});

describe('split import', () => {
  it('probes one path and makes the workspace active', async () => {
    const { controller, of, activate, split } = setup({ probe_media: probe });
    await controller.importPaths('split', [trip.path]);
    expect(of('probe_media')).toEqual([{ path: trip.path }]);
    expect(activate).toHaveBeenCalledWith('split');
    expect(split().files).toEqual([trip]);
    expect(isLoading(split())).toBe(false);
  });

  it('shows loading while the probe runs', async () => {
    const answer = deferred();
    const { controller, split } = setup({ probe_media: () => answer.promise });
    const done = controller.importPaths('split', [trip.path]);
    expect(isLoading(split())).toBe(true);
    expect(controller.isBusy('split')).toBe(true);
    answer.resolve(trip);
    await done;
    expect(isLoading(split())).toBe(false);
    expect(controller.isBusy('split')).toBe(false);
  });

  it('empties the workspace when the probe fails, even with a file loaded before', async () => {
    const env = await loaded();
    await env.controller.importPaths('split', ['/broken.mp4']);
    expect(env.split().files).toEqual([]);
    expect(env.split().error).toMatchObject({ code: 'INPUT_UNREADABLE' });
  });

  it.each([
    ['silence', trip, 'compatible'],
    ['silence', song, 'fast'],
    ['time', trip, 'fast'],
  ] as const)('with method %s, importing a %s file leaves mode %s', async (method, file, mode) => {
    const { controller, split } = setup({ probe_media: probe });
    controller.changeMethod(method);
    await controller.importPaths('split', [file.path]);
    expect(split().processingMode).toBe(mode);
  });

  it('ignores an empty list and an import while busy', async () => {
    const answer = deferred();
    const { controller, of } = setup({ probe_media: () => answer.promise });
    await controller.importPaths('split', []);
    expect(of('probe_media')).toHaveLength(0);
    const first = controller.importPaths('split', [trip.path]);
    await controller.importPaths('split', [song.path]);
    answer.resolve(trip);
    await first;
    expect(of('probe_media')).toEqual([{ path: trip.path }]);
  });
});

describe('edits and method changes', () => {
  it('clear plan, task and error', async () => {
    const env = await loaded({ plan_split_time: plan() });
    await env.controller.planSplit();
    expect(env.split().plan).not.toBeNull();
    env.controller.edit('split', { splitSeconds: 30 });
    expect(env.split()).toMatchObject({ splitSeconds: 30, plan: null, phase: { kind: 'idle' }, error: null });
  });

  it('are ignored while busy', async () => {
    const answer = deferred();
    const env = await loaded({ plan_split_time: () => answer.promise });
    const planning = env.controller.planSplit();
    env.controller.edit('split', { splitSeconds: 5 });
    env.controller.changeMethod('size');
    env.controller.removeFile('split', trip.path);
    expect(env.split()).toMatchObject({ splitSeconds: 600, splitMethod: 'time', files: [trip] });
    answer.resolve(plan());
    await planning;
    expect(env.split().plan).toEqual(plan());
  });

  it('silence with a video forces compatible, and leaving silence keeps it', async () => {
    const env = await loaded();
    env.controller.changeMethod('silence');
    expect(env.split().processingMode).toBe('compatible');
    env.controller.changeMethod('time');
    expect(env.split().processingMode).toBe('compatible');
  });
});

describe('planning a split', () => {
  it.each([
    ['time', {}, 'plan_split_time', { seconds: 600 }],
    ['size', {}, 'plan_split_size', { maxBytes: 104857600 }],
    ['size', { splitMaxBytes: 0 }, 'plan_split_size', { maxBytes: 0 }],
    ['silence', {}, 'plan_split_silence', { thresholdDb: -40, minimumSeconds: 1 }],
    ['silence', { silenceThresholdDb: 1 }, 'plan_split_silence', { thresholdDb: -99, minimumSeconds: 1 }],
    [
      'silence',
      { silenceThresholdDb: 99, minimumSilenceSeconds: 0.5 },
      'plan_split_silence',
      { thresholdDb: -1, minimumSeconds: 0.5 },
    ],
  ] as const)('method %s with %j calls %s with %j', async (method, edit, command, fields) => {
    const env = await loaded({ [command]: plan() });
    env.controller.changeMethod(method);
    env.controller.edit('split', edit);
    await env.controller.planSplit();
    const mode = method === 'silence' ? 'compatible' : 'fast';
    expect(env.of(command)).toEqual([
      { request: { input: trip.path, output: '/media/a/trip_parts', ...fields, mode } },
    ]);
  });

  it('sends the custom output folder read at planning time', async () => {
    const options = { outputDirectory: null as string | null };
    const env = setup({ probe_media: probe, plan_split_time: plan() }, options);
    await env.controller.importPaths('split', [trip.path]);
    options.outputDirectory = '/out/';
    await env.controller.planSplit();
    expect(env.of('plan_split_time')[0]).toMatchObject({ request: { output: '/out/trip_parts' } });
  });

  it('discards an answer overtaken by a newer planning run', async () => {
    const first = deferred();
    const second = deferred();
    const answers = [first, second];
    const env = await loaded({ plan_split_time: () => answers.shift()!.promise });
    const a = env.controller.planSplit();
    const b = env.controller.planSplit();
    second.resolve(plan({ planId: 'plan-new' }));
    expect(await b).toMatchObject({ plan: { planId: 'plan-new' } });
    first.resolve(plan({ planId: 'plan-old' }));
    expect(await a).toBeNull();
    expect(env.split()).toMatchObject({ plan: { planId: 'plan-new' }, phase: { kind: 'idle' } });
    expect(env.controller.isBusy('split')).toBe(false);
  });

  it('keeps the error and no plan on failure', async () => {
    const env = await loaded({ plan_split_time: () => Promise.reject(appError('SPLIT_DURATION_TOO_LONG')) });
    expect(await env.controller.planSplit()).toBeNull();
    expect(env.split()).toMatchObject({
      plan: null,
      phase: { kind: 'idle' },
      error: { code: 'SPLIT_DURATION_TOO_LONG' },
    });
  });

  it('does nothing without a file', async () => {
    const env = setup();
    expect(await env.controller.planSplit()).toBeNull();
    expect(env.calls).toHaveLength(0);
  });
});

describe('starting and tracking a task', () => {
  it('adopts the first snapshot even before start_task answers', async () => {
    const started: Deferred<unknown> = deferred();
    const env = await loaded({ plan_split_time: plan(), start_task: () => started.promise });
    const run = env.controller.startSplit();
    await vi.waitFor(() => expect(env.split().phase.kind).toBe('starting'));
    env.controller.handleSnapshot(snapshot({ taskId: 'task-2', progress: 0.1 }));
    expect(env.split()).toMatchObject({ phase: { kind: 'task', task: { taskId: 'task-2', progress: 0.1 } } });
    started.resolve('task-2');
    await run;
    env.controller.handleSnapshot(snapshot({ taskId: 'task-2', progress: 0.5 }));
    expect(taskOf(env.split())?.progress).toBe(0.5);
    expect(env.of('start_task')).toEqual([{ planId: 'plan-1' }]);
  });

  it('ignores snapshots of other tasks, of untracked workspaces and after the end', async () => {
    const env = await loaded({ plan_split_time: plan(), start_task: 'task-2' });
    env.controller.handleSnapshot(snapshot({ taskId: 'task-9' }));
    expect(taskOf(env.split())).toBeNull();
    await env.controller.startSplit();
    env.controller.handleSnapshot(snapshot({ taskId: 'task-9', progress: 0.7 }));
    env.controller.handleSnapshot(snapshot({ taskId: 'task-2', kind: 'merge' }));
    expect(taskOf(env.split())).toBeNull();
    expect(taskOf(env.merge())).toBeNull();
    env.controller.handleSnapshot(
      snapshot({
        taskId: 'task-2',
        state: 'completed',
        progress: 1,
        outputs: [{ path: '/o/segment-000.mp4', sizeBytes: 1 }],
      }),
    );
    expect(taskOf(env.split())?.state).toBe('completed');
    expect(env.controller.isBusy('split')).toBe(false);
    env.controller.handleSnapshot(snapshot({ taskId: 'task-2', state: 'running', progress: 0.2 }));
    expect(taskOf(env.split())?.state).toBe('completed');
  });

  it.each([
    ['running', true],
    ['completed', false],
    ['cancelled', false],
    ['failed', false],
  ])('a %s snapshot leaves busy = %s and carries its error (a cancellation is no error)', async (state, busy) => {
    const env = await loaded({ plan_split_time: plan(), start_task: 'task-2' });
    await env.controller.startSplit();
    const error =
      state === 'failed' || state === 'cancelled' ? appError(state === 'failed' ? 'OUTPUT_FAILED' : 'CANCELLED') : null;
    env.controller.handleSnapshot(snapshot({ state, error }));
    expect(env.controller.isBusy('split')).toBe(busy);
    expect(env.split().error).toEqual(state === 'cancelled' ? null : error);
    expect(env.split().phase.kind).not.toBe('starting');
  });

  it('a failed start clears busy and the next press plans again', async () => {
    let attempt = 0;
    const env = await loaded({
      plan_split_time: () => plan({ planId: `plan-${++attempt}` }),
      start_task: (args: Record<string, unknown>) =>
        args.planId === 'plan-1' ? Promise.reject(appError('TASK_BUSY')) : 'task-3',
    });
    await env.controller.startSplit();
    expect(env.split()).toMatchObject({ phase: { kind: 'idle' }, error: { code: 'TASK_BUSY' } });
    expect(env.controller.isBusy('split')).toBe(false);
    await env.controller.startSplit();
    expect(env.of('plan_split_time')).toHaveLength(2);
    expect(env.of('start_task')).toEqual([{ planId: 'plan-1' }, { planId: 'plan-2' }]);
    expect(env.split().error).toBeNull();
  });

  it('does not start a plan made under an older generation', async () => {
    const env = await loaded({ plan_split_time: plan(), start_task: 'task-2' });
    const planned = await env.controller.planSplit();
    env.controller.edit('split', { splitSeconds: 20 });
    await env.controller.startTask('split', planned!.plan, planned!.generation);
    expect(env.of('start_task')).toHaveLength(0);
  });

  it('cancels and opens the result, keeping failures as the workspace error', async () => {
    const env = await loaded({
      plan_split_time: plan(),
      start_task: 'task-2',
      cancel_task: () => Promise.reject('bridge down'),
      open_output: () => Promise.reject(appError('OUTPUT_DIRECTORY_MISSING')),
    });
    await env.controller.startSplit();
    env.controller.handleSnapshot(snapshot());
    await env.controller.cancel('split');
    expect(env.of('cancel_task')).toEqual([{ taskId: 'task-2' }]);
    expect(env.split().error).toMatchObject({ code: 'INTERNAL_ERROR', detail: 'bridge down' });
    expect(taskOf(env.split())?.state).toBe('running');
    env.controller.handleSnapshot(
      snapshot({
        state: 'completed',
        progress: 1,
        outputs: [
          { path: '/o/x/segment-000.mp4', sizeBytes: 3 },
          { path: '/o/x/segment-001.mp4', sizeBytes: 3 },
        ],
      }),
    );
    await env.controller.openOutput('split');
    expect(env.of('open_output')).toEqual([{ path: '/o/x/segment-000.mp4' }]);
    expect(env.split().error).toMatchObject({ code: 'OUTPUT_DIRECTORY_MISSING' });
  });
});

describe('merge workspace', () => {
  const folder = ['/f/clip 10.mp4', '/f/Clip 1.mp4', '/f/clip 2.mp4'];
  const table = Object.fromEntries(
    [...folder, '/g/1.mp4', '/g/2.mp4', '/h/1.mp4', '/h/2.mp4', '/a/x.mp4', '/a/y.mp4', '/a/s.mp3'].map((p) => [
      p,
      media(p, p.endsWith('.mp3') ? 'audio' : 'video'),
    ]),
  );
  const listing: Record<string, string[]> = {
    '/f': folder,
    '/g': ['/g/1.mp4', '/g/2.mp4'],
    '/h': ['/h/1.mp4', '/h/2.mp4'],
    '/empty': [],
  };
  const list = (args: Record<string, unknown>) => {
    const answer = listing[String(args.directory)];
    return answer ? answer : Promise.reject(appError('NOT_A_DIRECTORY'));
  };
  const paths = (env: ReturnType<typeof setup>) => env.merge().files.map((f) => f.path);

  it('expands folders, drops repeats and orders by natural file name', async () => {
    const env = setup({ probe_media: probeFrom(table), list_media_files: list });
    await env.controller.importPaths('merge', ['/f', '/a/y.mp4', '/a/x.mp4', '/f/clip 2.mp4']);
    expect(paths(env)).toEqual(['/f/Clip 1.mp4', '/f/clip 2.mp4', '/f/clip 10.mp4', '/a/x.mp4', '/a/y.mp4']);
    expect(env.activate).toHaveBeenCalledWith('merge');
  });

  it('interleaves two folders with the same names', async () => {
    const env = setup({ probe_media: probeFrom(table), list_media_files: list });
    await env.controller.importPaths('merge', ['/g', '/h']);
    expect(paths(env)).toEqual(['/g/1.mp4', '/h/1.mp4', '/g/2.mp4', '/h/2.mp4']);
  });

  it('refuses mixed kinds with the catalogue texts and keeps the list built before', async () => {
    const env = setup({ probe_media: probeFrom(table), list_media_files: list });
    await env.controller.importPaths('merge', ['/a/x.mp4', '/a/y.mp4']);
    await env.controller.importPaths('merge', ['/a/x.mp4', '/a/s.mp3']);
    expect(paths(env)).toEqual(['/a/x.mp4', '/a/y.mp4']);
    expect(env.merge().error).toEqual({
      code: 'MIXED_MEDIA_TYPES',
      message: '不能混合合并视频和音频',
      suggestion: '请只选择视频文件，或只选择音频文件。',
      detail: 'The merge import contains both video and audio files.',
    });
  });

  it('appends a new import to the ordered list, without repeats; a dropped empty folder changes nothing', async () => {
    const env = setup({ probe_media: probeFrom(table), list_media_files: list });
    await env.controller.importPaths('merge', ['/g']);
    env.controller.moveFile('/g/2.mp4', -1);
    await env.controller.importPaths('merge', ['/h/2.mp4', '/g/1.mp4', '/h/1.mp4']);
    expect(paths(env)).toEqual(['/g/2.mp4', '/g/1.mp4', '/h/1.mp4', '/h/2.mp4']);
    expect(env.of('probe_media').map((a) => a.path)).toEqual(['/g/1.mp4', '/g/2.mp4', '/h/1.mp4', '/h/2.mp4']);
    await env.controller.importPaths('merge', ['/empty']);
    expect(env.merge()).toMatchObject({ error: null });
    expect(paths(env)).toHaveLength(4);
  });

  it.each([
    [
      'the file dialog',
      (env: ReturnType<typeof setup>) => env.controller.chooseFiles('merge'),
      ['/a/y.mp4', '/a/x.mp4'],
      ['/a/x.mp4', '/a/y.mp4'],
    ],
    [
      'the folder dialog',
      (env: ReturnType<typeof setup>) => env.controller.chooseFolder(),
      '/g',
      ['/g/1.mp4', '/g/2.mp4'],
    ],
  ] as const)(
    '%s lists a folder at most once and never lists the chosen files again',
    async (_, choose, answer, expected) => {
      const env = setup({ probe_media: probeFrom(table), list_media_files: list });
      env.openDialog.mockResolvedValueOnce(answer as string | string[]);
      await choose(env);
      expect(paths(env)).toEqual(expected);
      expect(env.of('list_media_files')).toEqual(typeof answer === 'string' ? [{ directory: answer }] : []);
    },
  );

  it('opens the dialogs with a translated title at the folder of the last listed file', async () => {
    const env = setup({ probe_media: probeFrom(table), list_media_files: list }, { outputDirectory: '/out' });
    await env.controller.chooseFiles('merge');
    expect(env.openDialog).toHaveBeenLastCalledWith(
      expect.objectContaining({ title: '选择文件', defaultPath: '/out' }),
    );
    await env.controller.importPaths('merge', ['/h/1.mp4']);
    await env.controller.chooseFolder();
    expect(env.openDialog).toHaveBeenLastCalledWith({
      multiple: false,
      directory: true,
      title: '选择文件夹',
      defaultPath: '/h',
    });
  });

  it('fails the whole import on a file that is not media', async () => {
    const env = setup({ probe_media: probeFrom(table), list_media_files: list });
    await env.controller.importPaths('merge', ['/g', '/notes.txt']);
    expect(env.merge()).toMatchObject({ files: [], error: { code: 'INPUT_UNREADABLE' } });
  });

  it('the folder button reports an empty folder and keeps the list', async () => {
    const env = setup({ probe_media: probeFrom(table), list_media_files: list });
    await env.controller.importPaths('merge', ['/g']);
    env.openDialog.mockResolvedValueOnce('/empty');
    await env.controller.chooseFolder();
    expect(env.openDialog).toHaveBeenLastCalledWith(expect.objectContaining({ multiple: false, directory: true }));
    expect(paths(env)).toEqual(['/g/1.mp4', '/g/2.mp4']);
    expect(env.merge().error).toEqual({
      ...env.merge().error,
      code: 'NO_MEDIA_FILES',
      message: '没有找到媒体文件',
      detail: '/empty',
    });
    env.openDialog.mockResolvedValueOnce('/nope');
    await env.controller.chooseFolder();
    expect(env.merge().error).toMatchObject({ code: 'NOT_A_DIRECTORY' });
    env.openDialog.mockResolvedValueOnce('/h');
    await env.controller.chooseFolder();
    expect(paths(env)).toEqual(['/g/1.mp4', '/g/2.mp4', '/h/1.mp4', '/h/2.mp4']);
  });

  it('moves and removes files as edits that drop the plan, and ignores moves off the ends', async () => {
    const env = setup({ probe_media: probeFrom(table), list_media_files: list, plan_merge: plan({ kind: 'merge' }) });
    await env.controller.importPaths('merge', ['/g', '/h']);
    await env.controller.checkMerge();
    expect(env.merge().plan).not.toBeNull();
    env.controller.moveFile('/g/1.mp4', -1);
    env.controller.moveFile('/h/2.mp4', 1);
    expect(env.merge().plan).not.toBeNull();
    env.controller.moveFile('/g/1.mp4', 1);
    expect(paths(env)).toEqual(['/h/1.mp4', '/g/1.mp4', '/g/2.mp4', '/h/2.mp4']);
    expect(env.merge().plan).toBeNull();
    await env.controller.checkMerge();
    env.controller.removeFile('merge', '/h/2.mp4');
    expect(paths(env)).toEqual(['/h/1.mp4', '/g/1.mp4', '/g/2.mp4']);
    expect(env.merge().plan).toBeNull();
  });

  it('checks with the listed order and starts the checked plan without planning again', async () => {
    const env = setup(
      {
        probe_media: probeFrom(table),
        list_media_files: list,
        plan_merge: plan({ planId: 'plan-7', kind: 'merge', output: '/g/1_merged.mp4' }),
        start_task: 'task-8',
      },
      { outputDirectory: null },
    );
    await env.controller.importPaths('merge', ['/g']);
    await env.controller.checkMerge();
    expect(env.of('plan_merge')).toEqual([
      { request: { inputs: ['/g/1.mp4', '/g/2.mp4'], output: '/g/1_merged', mode: 'fast', chapterPerInput: true } },
    ]);
    await env.controller.startMerge();
    expect(env.of('start_task')).toEqual([{ planId: 'plan-7' }]);
    expect(env.of('plan_merge')).toHaveLength(1);
    env.controller.handleSnapshot(snapshot({ taskId: 'task-8', kind: 'merge' }));
    expect(taskOf(env.merge())?.taskId).toBe('task-8');
    expect(taskOf(env.split())).toBeNull();
  });

  it('does not check with fewer than two files, and keeps the list on a failed check', async () => {
    const env = setup({
      probe_media: probeFrom(table),
      plan_merge: () => Promise.reject(appError('MERGE_INCOMPATIBLE')),
      list_media_files: list,
    });
    await env.controller.importPaths('merge', ['/a/x.mp4']);
    await env.controller.checkMerge();
    expect(env.of('plan_merge')).toHaveLength(0);
    await env.controller.importPaths('merge', ['/a/x.mp4', '/a/y.mp4']);
    await env.controller.checkMerge();
    expect(env.merge()).toMatchObject({ plan: null, phase: { kind: 'idle' }, error: { code: 'MERGE_INCOMPATIBLE' } });
    expect(env.merge().files).toHaveLength(2);
  });
});

describe('starting again after a task or a plan that cannot be used', () => {
  const a = media('/m/a.mp4');
  const b = media('/m/b.mp4');
  const mergeProbe = probeFrom({ [a.path]: a, [b.path]: b });

  it.each([
    [
      'a cancelled task',
      snapshot({ taskId: 'task-1', kind: 'merge', state: 'cancelled', error: appError('CANCELLED') }),
    ],
    ['a failed task', snapshot({ taskId: 'task-1', kind: 'merge', state: 'failed', error: appError('OUTPUT_FAILED') })],
  ])('after %s, the merge Start plans again and starts the new plan', async (_, ending) => {
    let n = 0;
    const env = setup({
      probe_media: mergeProbe,
      plan_merge: () => plan({ planId: `plan-${(n += 1)}`, kind: 'merge' }),
      start_task: (args: Record<string, unknown>) => `task-${String(args.planId).slice(5)}`,
    });
    await env.controller.importPaths('merge', [a.path, b.path], { expand: false });
    await env.controller.checkMerge();
    await env.controller.startMerge();
    env.controller.handleSnapshot(ending);
    expect(env.merge().plan?.planId).toBe('plan-1');
    await env.controller.startMerge();
    expect(env.of('start_task')).toEqual([{ planId: 'plan-1' }, { planId: 'plan-2' }]);
    expect(env.controller.isBusy('merge')).toBe(true);
  });

  it('a PLAN_EXPIRED answer drops the plan, so the next press plans afresh', async () => {
    let n = 0;
    const env = setup({
      probe_media: mergeProbe,
      plan_merge: () => plan({ planId: `plan-${(n += 1)}`, kind: 'merge' }),
      start_task: (args: Record<string, unknown>) =>
        args.planId === 'plan-1' ? Promise.reject(appError('PLAN_EXPIRED')) : 'task-9',
    });
    await env.controller.importPaths('merge', [a.path, b.path], { expand: false });
    await env.controller.checkMerge();
    await env.controller.startMerge();
    expect(env.merge()).toMatchObject({ plan: null, phase: { kind: 'idle' }, error: { code: 'PLAN_EXPIRED' } });
    await env.controller.startMerge();
    expect(env.of('start_task')).toEqual([{ planId: 'plan-1' }, { planId: 'plan-2' }]);
  });
});

describe('the service as the record of the current task', () => {
  it.each([
    ['running', true, 'task-2'],
    ['completed', false, 'task-2'],
  ])('after start_task answers, a lost %s snapshot is fetched with get_task', async (state, busy, taskId) => {
    const env = await loaded({
      plan_split_time: plan(),
      start_task: 'task-2',
      get_task: snapshot({ state, progress: state === 'completed' ? 1 : 0.2 }),
    });
    await env.controller.startSplit();
    expect(env.of('get_task')).toHaveLength(1);
    expect(env.split()).toMatchObject({ phase: { kind: 'task', task: { taskId, state } } });
    expect(env.controller.isBusy('split')).toBe(busy);
  });

  it('ignores a get_task answer about another task', async () => {
    const env = await loaded({
      plan_split_time: plan(),
      start_task: 'task-2',
      get_task: snapshot({ taskId: 'task-1', state: 'completed' }),
    });
    await env.controller.startSplit();
    expect(env.split()).toMatchObject({ phase: { kind: 'starting' } });
  });

  it.each([
    ['a running merge', snapshot({ kind: 'merge', state: 'running', progress: 0.5 }), 'merge', true],
    [
      'a completed split',
      snapshot({ state: 'completed', progress: 1, outputs: [{ path: '/o/segment-000.mp4', sizeBytes: 1 }] }),
      'split',
      false,
    ],
    ['a cancelled split', snapshot({ state: 'cancelled' }), null, false],
    ['no task', null, null, false],
  ] as const)('on load, %s is shown again in its workspace', async (_, current, workspace, busy) => {
    const env = setup({ get_task: current });
    await env.controller.resume();
    if (workspace) {
      expect(taskOf(env.controller.getState()[workspace])).toEqual(current);
      expect(env.activate).toHaveBeenCalledWith(workspace);
      expect(env.controller.isBusy(workspace)).toBe(busy);
    } else {
      expect(taskOf(env.split())).toBeNull();
      expect(taskOf(env.merge())).toBeNull();
    }
    if (workspace === 'merge') {
      env.controller.handleSnapshot(snapshot({ kind: 'merge', state: 'completed', progress: 1 }));
      expect(taskOf(env.merge())?.state).toBe('completed');
    }
  });
});

describe('abandoning a planning run', () => {
  it('frees the workspace at once and drops the late answer', async () => {
    const answer = deferred();
    const env = await loaded({ plan_split_silence: () => answer.promise, start_task: 'task-2' });
    env.controller.changeMethod('silence');
    const start = env.controller.startSplit();
    expect(env.split().phase.kind).toBe('planning');
    env.controller.abandonPlanning('split');
    expect(env.split()).toMatchObject({ phase: { kind: 'idle' }, plan: null });
    expect(env.controller.isBusy('split')).toBe(false);
    env.controller.edit('split', { minimumSilenceSeconds: 2 });
    expect(env.split().minimumSilenceSeconds).toBe(2);
    answer.resolve(plan({ kind: 'splitSilence' }));
    await start;
    expect(env.split().plan).toBeNull();
    expect(env.of('start_task')).toHaveLength(0);
  });
});

describe('idleness, for the update restart', () => {
  it.each<[string, (env: ReturnType<typeof setup>) => Promise<unknown> | void, boolean]>([
    ['a fresh window', () => undefined, true],
    ['a split file', (env) => env.controller.importPaths('split', [trip.path]), false],
    ['a merge list', (env) => env.controller.importPaths('merge', [trip.path], { expand: false }), false],
    [
      'a cleared workspace',
      async (env) => {
        await env.controller.importPaths('split', [trip.path]);
        env.controller.removeFile('split', trip.path);
      },
      true,
    ],
  ])('%s: idle = %s', async (_, act, idle) => {
    const env = setup({ probe_media: probe });
    await act(env);
    expect(env.controller.isIdle()).toBe(idle);
  });

  it('is not idle while a dialog is open or a result is shown', async () => {
    const dialog = deferred<string | string[] | null>();
    const env = setup({ probe_media: probe, get_task: snapshot({ state: 'completed', progress: 1 }) });
    env.openDialog.mockReturnValueOnce(dialog.promise);
    const choosing = env.controller.chooseFiles('merge');
    expect(env.controller.isIdle()).toBe(false);
    dialog.resolve(null);
    await choosing;
    expect(env.controller.isIdle()).toBe(true);
    await env.controller.resume();
    expect(env.controller.isIdle()).toBe(false);
  });
});

describe('requests with the new options', () => {
  it.each([
    [
      'time at pauses',
      { atPauses: true },
      'time',
      'plan_split_time',
      { seconds: 600, atPauses: true, thresholdDb: -40, minimumSeconds: 0.3, pauseWindow: 0.1 },
    ],
    [
      'size at pauses',
      { atPauses: true, pauseMinimumSeconds: 0.5, silenceThresholdDb: 70 },
      'size',
      'plan_split_size',
      { maxBytes: 104857600, atPauses: true, thresholdDb: -30, minimumSeconds: 0.5, pauseWindow: 0.1 },
    ],
    [
      'pauses do not apply to silences',
      { atPauses: true },
      'silence',
      'plan_split_silence',
      { thresholdDb: -40, minimumSeconds: 1 },
    ],
    ['chapters', { chaptersPerPart: 3 }, 'chapters', 'plan_split_chapters', { chaptersPerPart: 3 }],
  ] as const)('%s', async (_, edit, method, command, fields) => {
    const chaptered = media('/media/a/film.mkv', 'video', { chapters: 6 });
    const env = setup({ probe_media: probeFrom({ [chaptered.path]: chaptered }), [command]: plan() });
    await env.controller.importPaths('split', [chaptered.path]);
    env.controller.changeMethod(method);
    env.controller.edit('split', edit);
    await env.controller.planSplit();
    const mode = method === 'silence' ? 'compatible' : 'fast';
    expect(env.of(command)).toEqual([
      { request: { input: chaptered.path, output: '/media/a/film_parts', ...fields, mode } },
    ]);
  });

  it.each([
    ['fast becomes compatible', 'fast', 'compatible'],
    ['exact stays exact', 'exact', 'exact'],
    ['compatible stays compatible', 'compatible', 'compatible'],
  ] as const)('a silence split of a video: %s', async (_, before, after) => {
    const env = await loaded();
    env.controller.edit('split', { processingMode: before });
    env.controller.changeMethod('silence');
    expect(env.split().processingMode).toBe(after);
  });

  it('falls back from chapters to time for files without chapters', async () => {
    const chaptered = media('/media/a/film.mkv', 'video', { chapters: 2 });
    const env = setup({ probe_media: probeFrom({ [chaptered.path]: chaptered, [trip.path]: trip }) });
    await env.controller.importPaths('split', [chaptered.path]);
    env.controller.changeMethod('chapters');
    await env.controller.importPaths('split', [trip.path]);
    expect(env.split().splitMethod).toBe('time');
  });

  it('sends one chapter per input as chosen', async () => {
    const table = { '/g/1.mp4': media('/g/1.mp4'), '/g/2.mp4': media('/g/2.mp4') };
    const env = setup({
      probe_media: probeFrom(table),
      plan_merge: plan({ kind: 'merge' }),
      compare_merge: { inputs: [] },
    });
    await env.controller.importPaths('merge', Object.keys(table), { expand: false });
    env.controller.edit('merge', { chapterPerInput: false });
    await env.controller.checkMerge();
    expect(env.of('plan_merge')[0]).toMatchObject({ request: { chapterPerInput: false } });
  });
});

describe('the split queue', () => {
  const files = ['/q/1.wav', '/q/2.wav', '/q/3.wav'];
  const table = Object.fromEntries(files.map((p) => [p, media(p, 'audio')]));

  /** A queue whose plans are answered per path; start_task answers task ids in order. */
  async function queue(refuse: string[] = []) {
    let started = 0;
    const env = setup({
      probe_media: probeFrom(table),
      plan_split_time: (args: Record<string, unknown>) => {
        const input = (args.request as { input: string }).input;
        return refuse.includes(input)
          ? Promise.reject(appError('SPLIT_DURATION_TOO_LONG'))
          : plan({ planId: `plan-${input}` });
      },
      start_task: () => `task-${++started}`,
      get_task: null,
      cancel_task: null,
    });
    await env.controller.importPaths('split', files, { expand: false });
    const run = env.controller.startSplit();
    const statuses = () => env.split().queue?.map((item) => item.status);
    /** Ends the running file's task in the given state. */
    const end = async (state: 'completed' | 'cancelled' | 'failed', n: number) => {
      await vi.waitFor(() => expect(env.of('start_task')).toHaveLength(n));
      env.controller.handleSnapshot(snapshot({ taskId: `task-${n}`, state: 'running', progress: 0.5 }));
      env.controller.handleSnapshot(
        snapshot({
          taskId: `task-${n}`,
          state,
          progress: state === 'completed' ? 1 : 0.5,
          outputs: state === 'completed' ? [{ path: `/q/out${n}/segment-000.wav`, sizeBytes: 1 }] : [],
          error: state === 'failed' ? appError('OUTPUT_FAILED') : state === 'cancelled' ? appError('CANCELLED') : null,
        }),
      );
    };
    return { ...env, run, statuses, end };
  }

  it('plans every file before anything runs, keeps a refusal against its file and runs the rest in order', async () => {
    const env = await queue(['/q/2.wav']);
    await vi.waitFor(() => expect(env.statuses()).toEqual(['running', 'refused', 'planned']));
    expect(env.of('plan_split_time')).toHaveLength(3);
    expect(env.of('start_task')).toEqual([{ planId: 'plan-/q/1.wav' }]);
    expect(env.split().queue?.[1].error).toMatchObject({ code: 'SPLIT_DURATION_TOO_LONG' });
    await env.end('completed', 1);
    await env.end('completed', 2);
    await env.run;
    expect(env.statuses()).toEqual(['completed', 'refused', 'completed']);
    expect(env.of('start_task')).toEqual([{ planId: 'plan-/q/1.wav' }, { planId: 'plan-/q/3.wav' }]);
    expect(env.split().phase).toEqual({ kind: 'idle' });
    expect(queueSummary(env.split().queue!)).toMatchObject({ files: 3, completed: 2, refused: 1, parts: 2 });
    await env.controller.openOutput('split');
    expect(env.of('open_output')).toEqual([{ path: '/q/out1/segment-000.wav' }]);
  });

  it.each([
    ['stopping the rest', true, ['cancelled', 'skipped', 'skipped'], 1],
    ['going on with the next', false, ['cancelled', 'completed', 'failed'], 3],
  ] as const)('a cancelled file asks about the rest: %s', async (_, stopRest, statuses, starts) => {
    const env = await queue();
    await vi.waitFor(() => expect(env.statuses()?.[0]).toBe('running'));
    await env.controller.cancel('split');
    expect(env.of('cancel_task')).toEqual([{ taskId: 'task-1' }]);
    await env.end('cancelled', 1);
    await vi.waitFor(() => expect(env.split().phase).toEqual({ kind: 'queue', stage: 'asking' }));
    env.controller.answerQueue(stopRest);
    if (!stopRest) {
      await env.end('completed', 2);
      await env.end('failed', 3);
    }
    await env.run;
    expect(env.statuses()).toEqual(statuses);
    expect(env.of('start_task')).toHaveLength(starts);
    expect(env.controller.isBusy('split')).toBe(false);
  });

  it('an edit after the queue ran clears it', async () => {
    const env = await queue(['/q/1.wav', '/q/2.wav', '/q/3.wav']);
    await env.run;
    expect(env.statuses()).toEqual(['refused', 'refused', 'refused']);
    env.controller.edit('split', { splitSeconds: 30 });
    expect(env.split().queue).toBeNull();
  });
});
