import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { App } from '../App';
import {
  appError,
  deferred,
  installFakeBridge,
  media,
  plan,
  probeFrom,
  snapshot,
  type Handler,
} from '../test/fakeBridge';

const trip = media('/media/a/trip.mp4', 'video');
const song = media('/media/a/song.mp3', 'audio', { durationSeconds: 3599.5, sizeBytes: 1048575 });

async function start(handlers: Record<string, Handler> = {}, locale = 'en-US') {
  const bridge = installFakeBridge({
    get_settings: () => ({ version: 1, locale, outputDirectory: null }),
    probe_media: probeFrom({ [trip.path]: trip, [song.path]: song }),
    'plugin:dialog|open': () => trip.path,
    ...handlers,
  });
  const user = userEvent.setup();
  render(<App />);
  await screen.findByRole('heading', { name: locale === 'en-US' ? 'Split files' : '拆分文件' });
  return { bridge, user };
}

async function withFile(handlers: Record<string, Handler> = {}, locale = 'en-US') {
  const env = await start(handlers, locale);
  await env.user.click(screen.getByTestId('split-choose'));
  await screen.findByTestId('split-controls');
  return env;
}

describe('split workspace', () => {
  it('opens the dialog for media files and shows the media card of the one chosen', async () => {
    const { bridge } = await withFile();
    expect(bridge.calls('plugin:dialog|open')).toEqual([
      {
        multiple: true,
        directory: false,
        filters: [
          {
            name: 'Media files',
            extensions: [
              'mp4',
              'mov',
              'mkv',
              'webm',
              'mp3',
              'wav',
              'm4a',
              'aac',
              'flac',
              'ogg',
              'm4v',
              '3gp',
              'ts',
              'm2ts',
              'mts',
              'avi',
              'ogv',
              'flv',
              'oga',
              'opus',
              'mka',
              'aiff',
              'aif',
              'caf',
              'gsm',
              'ac3',
              'mp2',
              'wma',
            ],
          },
        ],
        title: 'Choose a file',
      },
    ]);
    const card = screen.getByTestId('media-card');
    expect(within(card).getByText('trip.mp4').closest('.media-card__name')).toHaveAttribute('title', trip.path);
    const facts = [...card.querySelectorAll('.media-card__fact')].map((n) => n.textContent);
    expect(facts).toEqual(['1:05', '100 MiB', '1920 × 1080', 'H264', '30 fps', '48 kHz', '2 channels']);
    expect(screen.getByRole('button', { name: 'Remove trip.mp4' })).toBeEnabled();
  });

  it('shows the audio facts without video parts', async () => {
    await withFile({ 'plugin:dialog|open': () => [song.path] }, 'zh-CN');
    const facts = [...screen.getByTestId('media-card').querySelectorAll('.media-card__fact')].map((n) => n.textContent);
    expect(facts).toEqual(['1:00:00', '1,024 KiB', 'AAC', '48 kHz', '2 声道']);
  });

  it('does nothing when the dialog is cancelled', async () => {
    const { user, bridge } = await start({ 'plugin:dialog|open': () => null });
    await user.click(screen.getByTestId('split-choose'));
    expect(bridge.calls('probe_media')).toHaveLength(0);
    expect(screen.getByTestId('split-choose')).toBeInTheDocument();
  });

  it('size field shows exactly what is sent: 100 is 104857600 bytes, 0 is 0, 1.5 is 1572864', async () => {
    const { user, bridge } = await withFile({
      plan_split_size: () => plan({ kind: 'splitSize' }),
      start_task: () => 'task-2',
    });
    await user.click(screen.getByRole('radio', { name: 'Maximum file size' }));
    const field = screen.getByRole('spinbutton', { name: 'Limit' });
    expect(field).toHaveValue(100);
    await user.click(screen.getByRole('button', { name: 'Start splitting' }));
    await waitFor(() => expect(bridge.calls('plan_split_size')).toHaveLength(1));
    expect(bridge.calls('plan_split_size')[0]).toMatchObject({
      request: { maxBytes: 104857600, mode: 'fast', output: '/media/a/trip_parts' },
    });
    bridge.emit('task://updated', snapshot({ state: 'cancelled', error: appError('CANCELLED') }));
    fireEvent.change(field, { target: { value: '0' } });
    fireEvent.blur(field);
    expect(field).toHaveValue(0);
    await user.click(screen.getByRole('button', { name: 'Start splitting' }));
    await waitFor(() => expect(bridge.calls('plan_split_size')).toHaveLength(2));
    expect(bridge.calls('plan_split_size')[1]).toMatchObject({ request: { maxBytes: 0 } });
    await waitFor(() => expect(bridge.calls('start_task')).toHaveLength(2));
    bridge.emit('task://updated', snapshot({ state: 'cancelled', error: appError('CANCELLED') }));
    fireEvent.change(field, { target: { value: '1.5' } });
    fireEvent.blur(field);
    expect(field).toHaveValue(1.5);
    expect(field).toHaveAccessibleDescription('MiB');
    fireEvent.keyDown(field, { key: 'Enter' });
    await waitFor(() => expect(bridge.calls('plan_split_size')).toHaveLength(3));
    expect(bridge.calls('plan_split_size')[2]).toMatchObject({ request: { maxBytes: 1572864 } });
  });

  it('silence sends the threshold minus 100 and forces compatible for a video', async () => {
    const { user, bridge } = await withFile({
      plan_split_silence: () => plan({ kind: 'splitSilence', cutPoints: [10, 20], estimatedOutputCount: 3 }),
      start_task: () => Promise.reject(appError('TASK_BUSY')),
    });
    await user.click(screen.getByRole('radio', { name: 'Silence detection' }));
    expect(screen.getByRole('radio', { name: 'Compatibility first' })).toBeChecked();
    expect(screen.getByRole('radio', { name: 'Fast' })).toBeDisabled();
    const threshold = screen.getByRole('spinbutton', { name: 'Silence threshold' });
    expect(threshold).toHaveValue(60);
    expect(threshold).toHaveAccessibleDescription(/Audio below this level/);
    await user.click(screen.getByRole('button', { name: 'Start splitting' }));
    await waitFor(() => expect(bridge.calls('plan_split_silence')).toHaveLength(1));
    expect(bridge.calls('plan_split_silence')[0]).toEqual({
      request: {
        input: trip.path,
        output: '/media/a/trip_parts',
        thresholdDb: -40,
        minimumSeconds: 1,
        mode: 'compatible',
      },
    });
    await user.click(screen.getByRole('radio', { name: 'Fixed duration' }));
    expect(screen.getByRole('radio', { name: 'Compatibility first' })).toBeChecked();
    expect(screen.getByRole('radio', { name: 'Fast' })).toBeEnabled();
  });

  it('runs a split: planning status, running progress with cancel, completion with open folder', async () => {
    const planAnswer = deferred();
    const { user, bridge } = await withFile({
      plan_split_time: () => planAnswer.promise,
      start_task: () => 'task-2',
      cancel_task: () => true,
      open_output: () => null,
    });
    await user.click(screen.getByRole('button', { name: 'Start splitting' }));
    expect(await screen.findByTestId('split-planning')).toHaveTextContent('Planning the split…');
    expect(screen.getByTestId('split-start')).toBeDisabled();
    expect(screen.getByTestId('split-start')).toHaveTextContent('Planning the split…');
    expect(screen.getByRole('radio', { name: 'Fast' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Remove trip.mp4' })).toBeDisabled();
    await act(async () => planAnswer.resolve(plan()));
    await waitFor(() => expect(bridge.calls('start_task')).toEqual([{ planId: 'plan-1' }]));

    bridge.emit('task://updated', snapshot({ progress: 0.426 }));
    const bar = await screen.findByRole('progressbar', { name: 'Processing progress' });
    expect(bar).toHaveAttribute('aria-valuenow', '43');
    expect(screen.getByTestId('task-percent')).toHaveTextContent('43%');
    expect(screen.getByRole('heading', { name: 'Splitting files…' })).toBeInTheDocument();
    expect(screen.queryByTestId('split-start')).not.toBeInTheDocument();
    expect(screen.queryByTestId('split-plan')).not.toBeInTheDocument();
    expect(screen.getByRole('spinbutton', { name: 'Each part' })).toBeDisabled();

    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(bridge.calls('cancel_task')).toEqual([{ taskId: 'task-2' }]);

    bridge.emit(
      'task://updated',
      snapshot({
        state: 'completed',
        phase: 'completed',
        progress: 1,
        outputs: [
          { path: '/media/a/trip_parts/segment-000.mp4', sizeBytes: 5 },
          { path: '/media/a/trip_parts/segment-001.mp4', sizeBytes: 5 },
        ],
      }),
    );
    expect(await screen.findByRole('heading', { name: 'Splitting complete' })).toBeInTheDocument();
    const toast = await screen.findByTestId('toast-success');
    expect(toast).toHaveTextContent('Splitting complete');
    expect(toast).toHaveTextContent('Generated 2 files');
    expect(screen.getByTestId('task-percent')).toHaveTextContent('100%');
    expect(screen.queryByTestId('split-plan')).not.toBeInTheDocument();
    expect(screen.getByTestId('split-start')).toBeEnabled();
    await user.click(screen.getByRole('button', { name: 'Open folder' }));
    expect(bridge.calls('open_output')).toEqual([{ path: '/media/a/trip_parts/segment-000.mp4' }]);
  });

  it('a completed task with no outputs shows no open-folder button', async () => {
    const { user, bridge } = await withFile({ plan_split_time: () => plan(), start_task: () => 'task-2' });
    await user.click(screen.getByRole('button', { name: 'Start splitting' }));
    await waitFor(() => expect(bridge.calls('start_task')).toHaveLength(1));
    bridge.emit('task://updated', snapshot({ state: 'completed', progress: 1, outputs: [] }));
    await screen.findByRole('heading', { name: 'Splitting complete' });
    expect(screen.queryByRole('button', { name: 'Open folder' })).not.toBeInTheDocument();
  });

  it.each([
    ['cancelled', appError('CANCELLED', '已取消处理'), null],
    ['failed', appError('OUTPUT_FAILED', '无法生成输出文件'), 'Could not create output files'],
  ])(
    'a %s task hides the task card, brings back the plan card and shows its one notice',
    async (state, error, text) => {
      const { user, bridge } = await withFile({ plan_split_time: () => plan(), start_task: () => 'task-2' });
      await user.click(screen.getByRole('button', { name: 'Start splitting' }));
      await waitFor(() => expect(bridge.calls('start_task')).toHaveLength(1));
      bridge.emit('task://updated', snapshot({ progress: 0.3 }));
      bridge.emit('task://updated', snapshot({ state, progress: 0, error }));
      expect(screen.queryByTestId('task-card')).not.toBeInTheDocument();
      expect(screen.getByTestId('split-plan')).toHaveTextContent('Estimated output: 3 files');
      expect(screen.getByTestId('split-plan')).toHaveTextContent('Output: /media/a/trip_parts');
      expect(screen.getByTestId('split-start')).toBeEnabled();
      if (text) expect(await screen.findByRole('alert')).toHaveTextContent(text);
      if (state === 'cancelled') {
        expect(await screen.findByTestId('toast-info')).toHaveTextContent('Task cancelled');
        expect(screen.queryByRole('alert')).not.toBeInTheDocument();
        expect(screen.queryByTestId('toast-error')).not.toBeInTheDocument();
      }
    },
  );

  it('a failed start re-enables the button and shows the error in Chinese', async () => {
    const { user, bridge } = await withFile(
      { plan_split_time: () => plan(), start_task: () => Promise.reject(appError('TASK_BUSY')) },
      'zh-CN',
    );
    await user.click(screen.getByRole('button', { name: '开始拆分' }));
    const alert = await screen.findByRole('alert');
    expect(alert).toHaveTextContent('已有任务正在处理');
    expect(alert).toHaveTextContent('请等待当前任务完成或先取消它。');
    expect(screen.getByRole('button', { name: '开始拆分' })).toBeEnabled();
    expect(bridge.calls('plan_split_time')).toHaveLength(1);
  });

  it('removing the file brings back the empty area; a failing probe shows its error and stays empty', async () => {
    const picks = [trip.path, '/media/a/broken.mp4'];
    const { user } = await withFile({ 'plugin:dialog|open': () => picks.shift() ?? null });
    await user.click(screen.getByRole('button', { name: 'Remove trip.mp4' }));
    await user.click(screen.getByTestId('split-choose'));
    expect(await screen.findByRole('alert')).toHaveTextContent('Could not read this file');
    expect(screen.getByTestId('split-choose')).toBeInTheDocument();
    expect(screen.queryByTestId('media-card')).not.toBeInTheDocument();
  });

  it('changing a control clears the plan card and the error', async () => {
    const { user } = await withFile({
      plan_split_time: () => plan(),
      start_task: () => Promise.reject(appError('TASK_BUSY')),
    });
    await user.click(screen.getByRole('button', { name: 'Start splitting' }));
    await screen.findByRole('alert');
    expect(screen.getByTestId('split-plan')).toBeInTheDocument();
    await user.type(screen.getByRole('spinbutton', { name: 'Each part' }), '0');
    expect(screen.queryByTestId('split-plan')).not.toBeInTheDocument();
    expect(screen.getByRole('spinbutton', { name: 'Each part' })).toHaveValue(6000);
  });

  it.each([
    ['a file with chapters', 4, true],
    ['a file without', 0, false],
  ])('offers the chapters method for %s', async (_, chapters, offered) => {
    const film = media('/media/a/film.mkv', 'video', { chapters });
    const { user, bridge } = await withFile({
      probe_media: probeFrom({ [film.path]: film }),
      'plugin:dialog|open': () => film.path,
      plan_split_chapters: () => plan({ kind: 'splitChapters', estimatedOutputCount: 2 }),
    });
    const radio = screen.queryByRole('radio', { name: 'Chapters' });
    expect(radio !== null).toBe(offered);
    if (!radio) return;
    await user.click(radio);
    expect(screen.getByText('The file has 4 chapters')).toBeInTheDocument();
    const field = screen.getByRole('spinbutton', { name: 'Chapters per part' });
    await user.clear(field);
    await user.type(field, '2{Enter}');
    await waitFor(() =>
      expect(bridge.calls('plan_split_chapters').at(-1)).toMatchObject({
        request: { chaptersPerPart: 2, mode: 'fast' },
      }),
    );
  });

  it('explains the choice under the pointer or the focus, else the chosen one', async () => {
    const { user } = await withFile();
    const hint = screen.getByTestId('split-mode-hint');
    expect(hint).toHaveTextContent('Cuts at key frames without re-encoding');
    await user.hover(screen.getByText('Exact'));
    expect(hint).toHaveTextContent('Re-encodes only around the cuts');
    await user.unhover(screen.getByText('Exact'));
    expect(hint).toHaveTextContent('Cuts at key frames');
    act(() => screen.getByRole('radio', { name: 'Compatibility first' }).focus());
    expect(hint).toHaveTextContent('Re-encodes the whole file');
    // Screen readers hear each choice's explanation as its description.
    expect(screen.getByRole('radio', { name: 'Exact' })).toHaveAccessibleDescription(
      'Re-encodes only around the cuts, so parts are exactly as set.',
    );
  });

  it('several files make a queue: each refusal against its file, then one summary', async () => {
    const one = media('/q/one.mp4');
    const two = media('/q/two.mp4');
    const { user, bridge } = await start({
      probe_media: probeFrom({ [one.path]: one, [two.path]: two }),
      'plugin:dialog|open': () => [one.path, two.path],
      plan_split_time: (args) =>
        (args.request as { input: string }).input === two.path
          ? Promise.reject(appError('SPLIT_DURATION_TOO_LONG'))
          : plan({ estimatedOutputCount: 2 }),
      start_task: () => 'task-7',
      get_task: () => null,
    });
    await user.click(screen.getByTestId('split-choose'));
    const rows = await screen.findAllByTestId('queue-row');
    expect(rows.map((row) => row.textContent)).toEqual([
      expect.stringContaining('one.mp4'),
      expect.stringContaining('two.mp4'),
    ]);
    expect(screen.queryByTestId('split-timeline')).not.toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Split 2 files' }));
    await waitFor(() => expect(bridge.calls('start_task')).toHaveLength(1));
    expect(screen.getAllByTestId('queue-row')[1]).toHaveTextContent(
      'Part duration must be shorter than the source file If this file does not need splitting, use the original file.',
    );
    bridge.emit('task://updated', snapshot({ taskId: 'task-7', progress: 0.4 }));
    expect(screen.getByTestId('task-card')).toHaveTextContent('Splitting file 1 of 2');
    expect(screen.getAllByTestId('queue-row')[0]).toHaveTextContent('Splitting 40%');
    bridge.emit(
      'task://updated',
      snapshot({
        taskId: 'task-7',
        state: 'completed',
        progress: 1,
        outputs: [{ path: '/q/one_parts/a.mp4', sizeBytes: 1 }],
      }),
    );
    expect(await screen.findByTestId('queue-summary')).toHaveTextContent(
      '1 of 2 files split into 1 parts · 1 not split',
    );
    expect(screen.getByRole('button', { name: 'Open folder' })).toBeInTheDocument();
  });
});
