import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { App } from '../App';
import { appError, installFakeBridge, media, plan, probeFrom, type Handler } from '../test/fakeBridge';

const files = ['/v/clip 10.mp4', '/v/Clip 1.mp4', '/v/clip 2.mp4', '/v/song.mp3'];
const table = Object.fromEntries(
  files.map((p) => [p, media(p, p.endsWith('.mp3') ? 'audio' : 'video', { durationSeconds: 30 })]),
);

async function start(handlers: Record<string, Handler> = {}, locale = 'en-US') {
  const bridge = installFakeBridge({
    get_settings: () => ({ version: 1, locale, outputDirectory: null }),
    probe_media: probeFrom(table),
    list_media_files: (args) => (args.directory === '/v' ? files.slice(0, 3) : Promise.reject(appError('NOT_A_DIRECTORY'))),
    ...handlers,
  });
  const user = userEvent.setup();
  render(<App />);
  await screen.findByRole('heading', { name: locale === 'en-US' ? 'Split files' : '拆分文件' });
  await user.click(screen.getByRole('button', { name: locale === 'en-US' ? 'Merge' : '合并' }));
  return { bridge, user };
}

const names = () => screen.getAllByTestId('media-card').map((card) => card.querySelector('.media-card__name')?.textContent);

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
    expect(screen.getAllByTestId('merge-row').map((row) => row.querySelector('.merge-row__index')?.textContent)).toEqual(['1', '2', '3']);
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
      { request: { inputs: ['/v/Clip 1.mp4', '/v/clip 2.mp4', '/v/clip 10.mp4'], output: '/v/Clip 1_merged', mode: 'fast' } },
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
      plan_merge: () => Promise.reject({ code: 'MERGE_INCOMPATIBLE', message: '这些文件无法直接合并', suggestion: '请改用兼容模式。', detail: 'x' }),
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
