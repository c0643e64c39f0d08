import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { App } from '../App';
import { appError, installFakeBridge, media, plan, probeFrom, snapshot, type Handler } from '../test/fakeBridge';
import { mergeReport } from '../test/validationFixture';
import type { MergeComparison } from '../types';

const files = ['/v/clip 10.mp4', '/v/Clip 1.mp4', '/v/clip 2.mp4', '/v/song.mp3'];
const table = Object.fromEntries(
  files.map((p) => [p, media(p, p.endsWith('.mp3') ? 'audio' : 'video', { durationSeconds: 30 })]),
);

async function start(handlers: Record<string, Handler> = {}, locale = 'en-US') {
  const bridge = installFakeBridge({
    get_settings: () => ({ version: 1, locale, outputDirectory: null }),
    probe_media: probeFrom(table),
    list_media_files: (args) =>
      args.directory === '/v' ? files.slice(0, 3) : Promise.reject(appError('NOT_A_DIRECTORY')),
    ...handlers,
  });
  const user = userEvent.setup();
  render(<App />);
  await screen.findByRole('heading', { name: locale === 'en-US' ? 'Split files' : '拆分文件' });
  await user.click(screen.getByRole('button', { name: locale === 'en-US' ? 'Merge' : '合并' }));
  return { bridge, user };
}

const names = () =>
  screen.getAllByTestId('media-card').map((card) => card.querySelector('.media-card__name')?.textContent);

describe('merge workspace', () => {
  it('shows the empty area with both choices', async () => {
    await start();
    expect(screen.getByText('Choose files or a folder')).toBeInTheDocument();
    expect(screen.getByText('You can also drag files or a folder here')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Choose files' })).toBeEnabled();
    expect(screen.getByRole('button', { name: 'Choose folder' })).toBeEnabled();
  });

  it('imports chosen files in natural order with positions, summary and move rules', async () => {
    const { user, bridge } = await start({ 'plugin:dialog|open': () => files.slice(0, 3) });
    await user.click(screen.getByRole('button', { name: 'Choose files' }));
    await screen.findByTestId('merge-list');
    expect(bridge.calls('plugin:dialog|open')[0]).toMatchObject({ multiple: true, directory: false });
    expect(names()).toEqual(['Clip 1.mp4', 'clip 2.mp4', 'clip 10.mp4']);
    expect(
      screen.getAllByTestId('merge-row').map((row) => row.querySelector('.merge-row__index')?.textContent),
    ).toEqual(['1', '2', '3']);
    expect(screen.getByTestId('merge-summary')).toHaveTextContent('3 files · Total duration 1:30');
    const ups = screen.getAllByTestId('merge-move-up');
    const downs = screen.getAllByTestId('merge-move-down');
    expect(ups[0]).toBeDisabled();
    expect(downs[2]).toBeDisabled();
    expect(ups[1]).toBeEnabled();
    await user.click(downs[0]);
    expect(names()).toEqual(['clip 2.mp4', 'Clip 1.mp4', 'clip 10.mp4']);
    await user.click(screen.getByRole('button', { name: 'Remove clip 10.mp4' }));
    expect(names()).toEqual(['clip 2.mp4', 'Clip 1.mp4']);
    expect(screen.getByTestId('merge-summary')).toHaveTextContent('2 files · Total duration 1:00');
  });

  it('enables the check with two files only, and the plan card leaves after an edit', async () => {
    const { user, bridge } = await start({
      'plugin:dialog|open': () => '/v',
      plan_merge: () => plan({ planId: 'plan-3', kind: 'merge', output: '/v/Clip 1_merged.mp4' }),
      start_task: () => 'task-4',
    });
    await user.click(screen.getByRole('button', { name: 'Choose folder' }));
    await screen.findByTestId('merge-list');
    await user.click(screen.getByRole('button', { name: 'Check merge' }));
    expect(await screen.findByTestId('merge-plan')).toHaveTextContent('Output: /v/Clip 1_merged.mp4');
    expect(bridge.calls('plan_merge')).toEqual([
      {
        request: {
          inputs: ['/v/Clip 1.mp4', '/v/clip 2.mp4', '/v/clip 10.mp4'],
          output: '/v/Clip 1_merged',
          mode: 'fast',
          chapterPerInput: true,
        },
      },
    ]);
    await user.click(screen.getByRole('radio', { name: 'Compatibility first' }));
    expect(screen.queryByTestId('merge-plan')).not.toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Check merge' }));
    await user.click(await screen.findByRole('button', { name: 'Start merging' }));
    await waitFor(() => expect(bridge.calls('start_task')).toEqual([{ planId: 'plan-3' }]));
    expect(bridge.calls('plan_merge')).toHaveLength(2);
    expect(bridge.calls('plan_merge')[1]).toMatchObject({ request: { mode: 'compatible' } });

    expect(screen.getByRole('button', { name: 'Remove Clip 1.mp4' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Check merge' })).toBeDisabled();
  });

  it('disables the check with one file', async () => {
    const { user } = await start({ 'plugin:dialog|open': () => ['/v/clip 2.mp4'] });
    await user.click(screen.getByRole('button', { name: 'Choose files' }));
    expect(await screen.findByRole('button', { name: 'Check merge' })).toBeDisabled();
  });

  it('refuses mixed kinds in Chinese and empties the list', async () => {
    const { user } = await start({ 'plugin:dialog|open': () => ['/v/clip 2.mp4', '/v/song.mp3'] }, 'zh-CN');
    await user.click(screen.getByRole('button', { name: '选择文件' }));
    const alert = await screen.findByRole('alert');
    expect(alert).toHaveTextContent('不能混合合并视频和音频');
    expect(alert).toHaveTextContent('请只选择视频文件，或只选择音频文件。');
    expect(screen.getByTestId('merge-empty')).toBeInTheDocument();
  });

  it('reports an empty folder chosen with the button', async () => {
    const { user } = await start({ 'plugin:dialog|open': () => '/empty', list_media_files: () => [] });
    await user.click(screen.getByRole('button', { name: 'Choose folder' }));
    const alert = await screen.findByRole('alert');
    expect(alert).toHaveTextContent('No media files found');
    expect(alert).toHaveTextContent('Choose another folder.');
  });

  it('keeps the list when the check fails', async () => {
    const { user } = await start({
      'plugin:dialog|open': () => '/v',
      plan_merge: () =>
        Promise.reject({
          code: 'MERGE_INCOMPATIBLE',
          message: '这些文件无法直接合并',
          suggestion: '请改用兼容模式。',
          detail: 'x',
        }),
    });
    await user.click(screen.getByRole('button', { name: 'Choose folder' }));
    await user.click(await screen.findByRole('button', { name: 'Check merge' }));
    const alert = await screen.findByRole('alert');
    // The catalogue's texts for the code: an input differs, use compatible mode.
    expect(alert).toHaveTextContent('An input differs from the first file');
    expect(alert).toHaveTextContent('switch to Compatible mode');
    expect(names()).toHaveLength(3);
    expect(screen.queryByTestId('merge-plan')).not.toBeInTheDocument();
  });
});

describe('merge list by keyboard', () => {
  it('adds files to a listed one without repeats, names its arrows by file and keeps focus on a moved row', async () => {
    const answers = [['/v/clip 2.mp4'], ['/v/Clip 1.mp4', '/v/clip 2.mp4']];
    const { user, bridge } = await start({ 'plugin:dialog|open': () => answers.shift() ?? null });
    await user.click(screen.getByRole('button', { name: 'Choose files' }));
    await screen.findByTestId('merge-list');
    await user.click(screen.getByRole('button', { name: 'Add files' }));
    await waitFor(() => expect(names()).toEqual(['clip 2.mp4', 'Clip 1.mp4']));
    expect(bridge.calls('list_media_files')).toEqual([]);
    expect(bridge.calls('probe_media').map((a) => a.path)).toEqual(['/v/clip 2.mp4', '/v/Clip 1.mp4']);

    const down = screen.getByRole('button', { name: 'Move clip 2.mp4 down' });
    down.focus();
    await user.keyboard('{Enter}');
    expect(names()).toEqual(['Clip 1.mp4', 'clip 2.mp4']);
    // The row reached the end: the focus moves to its other arrow, still on the same file.
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Move clip 2.mp4 up' }));
    await user.keyboard('{Enter}');
    expect(names()).toEqual(['clip 2.mp4', 'Clip 1.mp4']);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Move clip 2.mp4 down' }));

    await user.click(screen.getByRole('button', { name: 'Remove clip 2.mp4' }));
    expect(names()).toEqual(['Clip 1.mp4']);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Remove Clip 1.mp4' }));
  });

  it('a folder added to the list is listed once', async () => {
    const answers: unknown[] = [['/v/clip 10.mp4'], '/v'];
    const { user, bridge } = await start({ 'plugin:dialog|open': () => answers.shift() ?? null });
    await user.click(screen.getByRole('button', { name: 'Choose files' }));
    await screen.findByTestId('merge-list');
    await user.click(screen.getByRole('button', { name: 'Add folder' }));
    await waitFor(() => expect(names()).toEqual(['clip 10.mp4', 'Clip 1.mp4', 'clip 2.mp4']));
    expect(bridge.calls('list_media_files')).toEqual([{ directory: '/v' }]);
  });
});

describe('focus after an import', () => {
  it('goes to Add files once the chosen files are listed', async () => {
    const { user } = await start({ 'plugin:dialog|open': () => files.slice(0, 2) });
    await user.click(screen.getByRole('button', { name: 'Choose files' }));
    await screen.findByTestId('merge-list');
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Add files' })));
  });
});

describe('a fast merge that cannot work', () => {
  const wide: MergeComparison = {
    input: 2,
    name: 'clip 2.mp4',
    differences: [
      { parameter: 'width_height', value: '1280x720', first: '1920x1080', stream: 'video' },
      { parameter: 'frame_rate', value: '30000/1001', first: '30', stream: 'video' },
    ],
  };
  const compare = (args: Record<string, unknown>) => ({
    inputs: (args.inputs as string[])
      .slice(1)
      .map((path, i) =>
        path === '/v/clip 2.mp4' ? { ...wide, input: i + 2 } : { input: i + 2, name: path.slice(3), differences: [] },
      ),
  });

  const cases = [
    {
      locale: 'en-US',
      mark: '1280×720, the first file is 1920×1080; 30000/1001 fps, the first file has 30 fps',
      title: "1 file can't be joined in Fast mode",
      button: 'Merge in compatible mode',
      choose: 'Choose folder',
      start: 'Start merging',
    },
    {
      locale: 'zh-CN',
      mark: '分辨率 1280×720，第一个文件为 1920×1080；帧率为 30000/1001 fps，第一个文件为 30 fps',
      title: '1 个文件无法用快速模式合并',
      button: '用兼容模式合并',
      choose: '选择文件夹',
      start: '开始合并',
    },
  ];
  for (const c of cases) {
    it(`marks the differing file and plans again in compatible mode (${c.locale})`, async () => {
      const { user, bridge } = await start(
        {
          'plugin:dialog|open': () => '/v',
          compare_merge: compare,
          plan_merge: (args) =>
            (args.request as { mode: string }).mode === 'fast'
              ? Promise.reject({ ...appError('MERGE_INCOMPATIBLE'), details: wide })
              : plan({ planId: 'plan-7', kind: 'merge', output: '/v/Clip 1_merged.mp4' }),
          start_task: () => 'task-8',
        },
        c.locale,
      );
      await user.click(screen.getByRole('button', { name: c.choose }));
      // Before any check: the list is compared as it is and the second row marked.
      const mark = await screen.findByTestId('merge-mark');
      expect(mark).toHaveTextContent(c.mark);
      expect(mark.closest('[data-testid="merge-row"]')).toHaveAttribute('data-path', '/v/clip 2.mp4');
      expect(screen.getAllByTestId('merge-mark')).toHaveLength(1);
      expect(bridge.calls('compare_merge')).toEqual([{ inputs: ['/v/Clip 1.mp4', '/v/clip 2.mp4', '/v/clip 10.mp4'] }]);
      expect(screen.getByTestId('merge-incompatible')).toHaveTextContent(c.title);

      await user.click(screen.getByRole('button', { name: c.button }));
      expect(await screen.findByTestId('merge-plan')).toBeInTheDocument();
      expect(bridge.calls('plan_merge')).toEqual([
        {
          request: {
            inputs: ['/v/Clip 1.mp4', '/v/clip 2.mp4', '/v/clip 10.mp4'],
            output: '/v/Clip 1_merged',
            mode: 'compatible',
            chapterPerInput: true,
          },
        },
      ]);
      // Compatible mode conforms every file: no marks, and the mode shows as chosen.
      expect(screen.queryByTestId('merge-mark')).not.toBeInTheDocument();
      expect(screen.queryByTestId('merge-incompatible')).not.toBeInTheDocument();
      await user.click(screen.getByRole('button', { name: c.start }));
      await waitFor(() => expect(bridge.calls('start_task')).toEqual([{ planId: 'plan-7' }]));
    });
  }

  it('names the input and each difference in the refusal, marks it, and a move compares again', async () => {
    const { user, bridge } = await start({
      'plugin:dialog|open': () => '/v',
      compare_merge: () => Promise.reject('comparison unavailable'),
      plan_merge: () => Promise.reject({ ...appError('MERGE_INCOMPATIBLE'), details: wide }),
    });
    await user.click(screen.getByRole('button', { name: 'Choose folder' }));
    await user.click(await screen.findByRole('button', { name: 'Check merge' }));
    const alert = await screen.findByRole('alert');
    expect(alert).toHaveTextContent(
      'File 2 (clip 2.mp4) cannot follow the first file in Fast mode: 1280×720, the first file is 1920×1080; 30000/1001 fps, the first file has 30 fps',
    );
    // The comparison failed; the refusal alone marks the file.
    expect(screen.getByTestId('merge-mark')).toHaveTextContent('1280×720, the first file is 1920×1080');
    expect(screen.getByRole('button', { name: 'Merge in compatible mode' })).toBeEnabled();
    await user.click(screen.getAllByTestId('merge-move-down')[0]);
    expect(bridge.calls('compare_merge')).toHaveLength(2);
    expect(screen.queryByTestId('merge-mark')).not.toBeInTheDocument();
  });

  it('tells the stream and the track of an audio difference', async () => {
    const { user } = await start({
      'plugin:dialog|open': () => '/v',
      compare_merge: (args) => ({
        inputs: [
          {
            input: 2,
            name: 'clip 2.mp4',
            differences: [
              { parameter: 'channel_layout', value: '5.1(side)', first: 'stereo', stream: 'audio', track: 2 },
              { parameter: 'stream_layout', value: 'cover, video, audio', first: 'video, audio' },
              { parameter: 'codec_settings', value: '#8a3dd4d7', first: 'none', stream: 'video' },
            ],
          },
          { input: 3, name: String((args.inputs as string[])[2]), differences: [] },
        ],
      }),
    });
    await user.click(screen.getByRole('button', { name: 'Choose folder' }));
    expect(await screen.findByTestId('merge-mark')).toHaveTextContent(
      "Audio track 2 channel layout 5.1(side), the first file has stereo; Streams: cover art, video, audio; the first file has video, audio; Video encoder settings differ from the first file's; merge in compatible mode",
    );
    // The fingerprints of the setup data stay out of the sentence, in the detail line.
    expect(screen.getByTestId('merge-mark')).not.toHaveTextContent('#8a3dd4d7');
    expect(screen.getByTestId('merge-mark-detail')).toHaveTextContent(
      'Video setup data #8a3dd4d7, the first file none',
    );
  });
});

describe('what was checked', () => {
  const cases = [
    {
      locale: 'en-US',
      summary: 'What was checked',
      texts: [
        'Files written: 1 (expected 1)',
        'merged.mp4 · 90.04 s · 3 MiB',
        'Reads back as a video file',
        'Length 90.04 s, expected 90 s (within 0.5 s)',
        'The start decodes cleanly (0.5 s from 0 s)',
        'The end decodes cleanly (0.5 s from 89.54 s)',
      ],
    },
    {
      locale: 'zh-CN',
      summary: '检查了哪些内容',
      texts: [
        '生成的文件数：1（预期 1）',
        'merged.mp4 · 90.04 秒 · 3 MiB',
        '可以作为视频文件读取',
        '时长 90.04 秒，预期 90 秒（允许相差 0.5 秒）',
        '开头解码正常（从 0 秒起 0.5 秒）',
        '结尾解码正常（从 89.54 秒起 0.5 秒）',
      ],
    },
  ];
  for (const c of cases) {
    it(`shows the completed merge's checks, closed until opened (${c.locale})`, async () => {
      const { user, bridge } = await start(
        {
          'plugin:dialog|open': () => '/v',
          plan_merge: () => plan({ planId: 'plan-3', kind: 'merge', output: '/v/Clip 1_merged' }),
          start_task: () => 'task-4',
          get_task: () => null,
        },
        c.locale,
      );
      await user.click(screen.getByRole('button', { name: c.locale === 'en-US' ? 'Choose folder' : '选择文件夹' }));
      await user.click(await screen.findByRole('button', { name: c.locale === 'en-US' ? 'Check merge' : '检查合并' }));
      await user.click(
        await screen.findByRole('button', { name: c.locale === 'en-US' ? 'Start merging' : '开始合并' }),
      );
      await waitFor(() => expect(bridge.calls('start_task')).toHaveLength(1));
      bridge.emit(
        'task://updated',
        snapshot({
          taskId: 'task-4',
          kind: 'merge',
          state: 'completed',
          phase: 'completed',
          progress: 1,
          outputs: [{ path: '/v/Clip 1_merged/merged.mp4', sizeBytes: 3145728 }],
          validation: mergeReport,
        }),
      );
      const section = await screen.findByTestId('task-checked');
      expect(section).not.toHaveAttribute('open');
      const summary = within(section).getByText(c.summary);
      // Reachable by keyboard: the summary (a native disclosure) takes the focus.
      const toggle = summary.closest('summary')!;
      toggle.focus();
      expect(document.activeElement).toBe(toggle);
      await user.click(toggle);
      expect(section).toHaveAttribute('open');
      for (const text of c.texts) expect(section).toHaveTextContent(text);
      expect(within(section).getAllByTestId('checked-item')).toHaveLength(5);
      expect(within(section).queryByTestId('checked-attempts')).not.toBeInTheDocument();
    });
  }
});
