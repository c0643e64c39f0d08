import { act, render, renderHook, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { ReactNode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { App } from '../App';
import { useI18n } from '../i18n/I18nProvider';
import { useSettings } from '../settings/SettingsProvider';
import { appError, deferred, installFakeBridge, media, plan, probeFrom, snapshot } from '../test/fakeBridge';
import { makeToast, withToast, withoutToast } from './toastList';
import { ToastProvider, useToasts } from './ToastProvider';
import { ToastRegion } from './ToastRegion';
import { I18nProvider } from '../i18n/I18nProvider';
import { SettingsProvider } from '../settings/SettingsProvider';

function I18nTestProvider({ children }: { children: ReactNode }) {
  return (
    <SettingsProvider>
      <I18nProvider>{children}</I18nProvider>
    </SettingsProvider>
  );
}

const trip = media('/m/trip.mp4');
const song = media('/m/song.mp3', 'audio');

describe('outside the shell', () => {
  it('renders the frame with defaults in the system language', async () => {
    const language = vi.spyOn(navigator, 'language', 'get').mockReturnValue('en-GB');
    render(<App />);
    expect(screen.getByRole('navigation', { name: 'Main functions' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Split' })).toHaveAttribute('aria-current', 'page');
    expect(screen.getByRole('heading', { name: 'Split files' })).toBeInTheDocument();
    expect(screen.getByText('Files are processed on this device')).toBeInTheDocument();
    expect(screen.getByText('Tovalin')).toBeInTheDocument();
    expect(screen.getByRole('region', { name: 'Notifications' })).toHaveAttribute('aria-live', 'polite');
    expect(document.documentElement.lang).toBe('en-US');
    language.mockRestore();
  });

  it('follows a Chinese system language', () => {
    const language = vi.spyOn(navigator, 'language', 'get').mockReturnValue('zh-TW');
    render(<App />);
    expect(screen.getByRole('heading', { name: '拆分文件' })).toBeInTheDocument();
    expect(document.documentElement.lang).toBe('zh-CN');
    language.mockRestore();
  });

  it('shows a command failure there as the internal error', async () => {
    const user = userEvent.setup();
    vi.spyOn(navigator, 'language', 'get').mockReturnValue('zh-CN');
    render(<App />);
    await user.click(screen.getByTestId('split-choose'));
    const alert = await screen.findByRole('alert');
    expect(alert).toHaveTextContent('发生内部错误');
    expect(alert).toHaveTextContent('请重试；如果问题持续出现，请查看技术详情。');
    vi.restoreAllMocks();
  });
});

describe('context guards', () => {
  it.each([
    [(): unknown => useSettings(), 'useSettings must be used inside SettingsProvider'],
    [(): unknown => useI18n(), 'useI18n must be used inside I18nProvider'],
  ])('fail outside their provider', (hook, message) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(hook)).toThrow(message);
    vi.restoreAllMocks();
  });
});

describe('toast list', () => {
  const list = [1, 2, 3].map((id) => makeToast(id, { kind: 'info', title: `t${id}` }));

  it('keeps at most three, dropping the oldest', () => {
    const next = withToast(list, makeToast(4, { kind: 'error', title: 't4' }));
    expect(next.map((t) => t.id)).toEqual([2, 3, 4]);
  });

  it.each([
    ['info', undefined, 2600],
    ['success', undefined, 3200],
    ['error', undefined, 6000],
    ['info', 0, 0],
    ['error', 100, 100],
  ] as const)('a %s toast with duration %s lasts %s ms', (kind, duration, expected) => {
    expect(makeToast(1, { kind, title: 'x', duration }).duration).toBe(expected);
  });

  it('dismissing an unknown id changes nothing', () => {
    expect(withoutToast(list, 9)).toBe(list);
    expect(withoutToast(list, 2).map((t) => t.id)).toEqual([1, 3]);
  });

  it('hands out ids from 1 and removes timed toasts after their duration', () => {
    vi.useFakeTimers();
    const wrapper = ({ children }: { children: ReactNode }) => <ToastProvider>{children}</ToastProvider>;
    const { result } = renderHook(() => useToasts(), { wrapper });
    let ids: number[] = [];
    act(() => {
      ids = [
        result.current.pushToast({ kind: 'info', title: 'a' }),
        result.current.pushToast({ kind: 'info', title: 'b', duration: 0 }),
      ];
    });
    expect(ids).toEqual([1, 2]);
    act(() => vi.advanceTimersByTime(2599));
    expect(result.current.toasts.map((t) => t.id)).toEqual([1, 2]);
    act(() => vi.advanceTimersByTime(1));
    expect(result.current.toasts.map((t) => t.id)).toEqual([2]);
    act(() => vi.advanceTimersByTime(60000));
    expect(result.current.toasts.map((t) => t.id)).toEqual([2]);
    act(() => result.current.dismissToast(2));
    expect(result.current.toasts).toEqual([]);
    vi.useRealTimers();
  });
});

describe('error toasts held for reading', () => {
  it('stop their timer while hovered or focused and get the time they had left, at least 1500 ms, after', () => {
    vi.useFakeTimers();
    function Harness() {
      const { toasts, pushToast, dismissToast, holdToast, releaseToast } = useToasts();
      return (
        <>
          <button type="button" onClick={() => pushToast({ kind: 'error', title: 'Broken' })}>
            push
          </button>
          <ToastRegion toasts={toasts} onDismiss={dismissToast} onHold={holdToast} onRelease={releaseToast} />
        </>
      );
    }
    render(
      <I18nTestProvider>
        <ToastProvider>
          <Harness />
        </ToastProvider>
      </I18nTestProvider>,
    );
    act(() => screen.getByText('push').click());
    const toast = screen.getByRole('alert');
    act(() => vi.advanceTimersByTime(5000));
    act(() => {
      toast.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
    });
    act(() => vi.advanceTimersByTime(60000));
    expect(screen.getByRole('alert')).toBeInTheDocument();
    act(() => {
      toast.dispatchEvent(new MouseEvent('mouseout', { bubbles: true, relatedTarget: document.body }));
    });
    act(() => vi.advanceTimersByTime(1499));
    expect(screen.getByRole('alert')).toBeInTheDocument();
    act(() => screen.getByRole('button', { name: 'Dismiss notification' }).focus());
    act(() => vi.advanceTimersByTime(60000));
    expect(screen.getByRole('alert')).toBeInTheDocument();
    act(() => screen.getByText('push').focus());
    act(() => vi.advanceTimersByTime(1500));
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    vi.useRealTimers();
  });
});

describe('frame inside the shell', () => {
  async function start(handlers = {}) {
    const bridge = installFakeBridge({
      get_settings: () => ({ version: 1, locale: 'en-US', outputDirectory: null }),
      probe_media: probeFrom({ [trip.path]: trip, [song.path]: song }),
      ...handlers,
    });
    const user = userEvent.setup();
    render(<App />);
    await screen.findByRole('heading', { name: 'Split files' });
    await waitFor(() => expect(bridge.listenerCount('tovalin://drag-drop')).toBe(1));
    return { bridge, user };
  }

  it('keeps each workspace state across navigation', async () => {
    const { bridge, user } = await start({ 'plugin:dialog|open': () => trip.path });
    await user.click(screen.getByTestId('split-choose'));
    await screen.findByTestId('media-card');
    await user.click(screen.getByRole('radio', { name: 'Maximum file size' }));
    await user.click(screen.getByRole('button', { name: 'Merge' }));
    expect(screen.getByRole('button', { name: 'Merge' })).toHaveAttribute('aria-current', 'page');
    expect(screen.getByRole('button', { name: 'Split' })).not.toHaveAttribute('aria-current');
    expect(screen.getByTestId('merge-empty')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Settings' }));
    expect(screen.getByRole('heading', { name: 'Settings' })).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Split' }));
    expect(screen.getByText('trip.mp4')).toBeInTheDocument();
    expect(screen.getByRole('radio', { name: 'Maximum file size' })).toBeChecked();
    expect(bridge.calls('probe_media')).toHaveLength(1);
  });

  it('shows the drop overlay and imports dropped paths into the active workspace', async () => {
    const { bridge, user } = await start();
    bridge.emit('tovalin://drag-enter', { paths: [trip.path], position: { x: 1, y: 1 } });
    expect(screen.getByTestId('drop-overlay')).toHaveTextContent('Release to import');
    bridge.emit('tovalin://drag-leave', {});
    expect(screen.queryByTestId('drop-overlay')).not.toBeInTheDocument();
    bridge.emit('tovalin://drag-over', { position: { x: 1, y: 1 } });
    bridge.emit('tovalin://drag-drop', { paths: [trip.path], position: { x: 1, y: 1 } });
    expect(screen.queryByTestId('drop-overlay')).not.toBeInTheDocument();
    await screen.findByTestId('media-card');
    expect(bridge.calls('probe_media')).toEqual([{ path: trip.path }]);

    await user.click(screen.getByRole('button', { name: 'Settings' }));
    await waitFor(() => expect(bridge.listenerCount('tovalin://drag-drop')).toBe(0));
    bridge.emit('tovalin://drag-enter', { paths: [song.path] });
    expect(screen.queryByTestId('drop-overlay')).not.toBeInTheDocument();
  });

  it('opens the files the program was started with: one to split, several to merge', async () => {
    const { bridge } = await start({
      'plugin:open|pending': () => [trip.path],
      probe_media: probeFrom({ [trip.path]: trip, [song.path]: song, '/m/song2.mp3': media('/m/song2.mp3', 'audio') }),
    });
    await screen.findByTestId('media-card');
    expect(bridge.calls('probe_media')).toEqual([{ path: trip.path }]);
    expect(screen.getByRole('button', { name: 'Split' })).toHaveAttribute('aria-current', 'page');

    // A later start hands its files over as an event.
    await waitFor(() => expect(bridge.listenerCount('tovalin://open-files')).toBe(1));
    bridge.emit('tovalin://open-files', { paths: [song.path, '/m/song2.mp3'] });
    await waitFor(() => expect(screen.getByRole('button', { name: 'Merge' })).toHaveAttribute('aria-current', 'page'));
    await waitFor(() =>
      expect(
        bridge
          .calls('probe_media')
          .slice(1)
          .map((c) => c.path)
          .sort(),
      ).toEqual(['/m/song.mp3', '/m/song2.mp3']),
    );
  });

  it('a drop on the merge workspace takes every path; a busy workspace hides the overlay and ignores the drop', async () => {
    const slow = deferred();
    const { bridge, user } = await start({
      probe_media: (args: Record<string, unknown>) => (args.path === trip.path ? slow.promise : Promise.reject('x')),
      list_media_files: () => Promise.reject(appError('NOT_A_DIRECTORY')),
    });
    await user.click(screen.getByRole('button', { name: 'Merge' }));
    await waitFor(() => expect(bridge.listenerCount('tovalin://drag-drop')).toBe(1));
    bridge.emit('tovalin://drag-drop', { paths: ['/m/z.mp4', trip.path] });
    await waitFor(() => expect(bridge.calls('probe_media')).toHaveLength(1));
    expect(await screen.findByTestId('toast-info')).toHaveTextContent('Reading file…');
    bridge.emit('tovalin://drag-enter', { paths: [song.path] });
    expect(screen.queryByTestId('drop-overlay')).not.toBeInTheDocument();
    bridge.emit('tovalin://drag-drop', { paths: [song.path] });
    await act(async () => slow.resolve(trip));
    await screen.findByRole('alert');
    expect(bridge.calls('probe_media').map((c) => c.path)).toEqual([trip.path, '/m/z.mp4']);
    expect(screen.queryByTestId('toast-info')).not.toBeInTheDocument();
  });

  it('a fourth error toast drops the oldest; reading toasts leave when loading ends', async () => {
    const slow = deferred();
    const picks = ['/bad/1.mp4', '/bad/2.mp4', '/bad/3.mp4'];
    const { bridge, user } = await start({
      'plugin:dialog|open': () => picks.shift() ?? null,
      probe_media: (args: Record<string, unknown>) =>
        args.path === trip.path ? slow.promise : Promise.reject(appError('UNSUPPORTED_MEDIA', String(args.path))),
    });
    bridge.emit('tovalin://drag-drop', { paths: [trip.path] });
    expect(await screen.findByText('Reading file…')).toBeInTheDocument();
    await act(async () => slow.reject(appError('INPUT_UNREADABLE')));
    await screen.findByRole('alert');
    for (let n = 1; n <= 3; n += 1) {
      await user.click(await screen.findByTestId('split-choose'));
      await waitFor(() => expect(bridge.calls('probe_media')).toHaveLength(n + 1));
    }
    await waitFor(() =>
      expect(within(screen.getByTestId('toasts')).getAllByText('No usable video or audio stream found')).toHaveLength(
        3,
      ),
    );
    expect(screen.getAllByRole('alert')).toHaveLength(3);
    expect(within(screen.getByTestId('toasts')).getAllByText('No usable video or audio stream found')).toHaveLength(3);
    expect(screen.queryByText('Could not read this file')).not.toBeInTheDocument();
  });

  it('adopts snapshots of the merge task only in the merge workspace and toasts completion', async () => {
    const table = { '/m/a.mp4': media('/m/a.mp4'), '/m/b.mp4': media('/m/b.mp4') };
    const { bridge, user } = await start({
      probe_media: probeFrom(table),
      list_media_files: () => Promise.reject('no folder'),
      plan_merge: () => plan({ planId: 'plan-4', kind: 'merge', output: '/m/a_merged.mp4' }),
      start_task: () => 'task-5',
    });
    bridge.emit('tovalin://drag-drop', { paths: ['/m/a.mp4'] });
    await screen.findByTestId('media-card');
    await user.click(screen.getByRole('button', { name: 'Merge' }));
    await waitFor(() => expect(bridge.listenerCount('tovalin://drag-drop')).toBe(1));
    bridge.emit('tovalin://drag-drop', { paths: ['/m/b.mp4', '/m/a.mp4'] });
    await user.click(await screen.findByRole('button', { name: 'Check merge' }));
    await user.click(await screen.findByRole('button', { name: 'Start merging' }));
    bridge.emit('task://updated', snapshot({ taskId: 'task-5', kind: 'merge', progress: 0.5 }));
    expect(await screen.findByRole('heading', { name: 'Merging files…' })).toBeInTheDocument();
    bridge.emit(
      'task://updated',
      snapshot({
        taskId: 'task-5',
        kind: 'merge',
        state: 'completed',
        progress: 1,
        outputs: [{ path: '/m/a_merged.mp4', sizeBytes: 9 }],
      }),
    );
    const toast = await screen.findByTestId('toast-success');
    expect(toast).toHaveTextContent('Merging complete');
    expect(toast).toHaveTextContent('Generated 1 file');
    expect(toast).not.toHaveTextContent('Generated 1 files');
    await user.click(screen.getByRole('button', { name: 'Split' }));
    expect(screen.queryByTestId('task-card')).not.toBeInTheDocument();
  });
});
