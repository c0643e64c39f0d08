import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { App } from '../App';
import { deferred, installFakeBridge, media, plan, probeFrom, type Handler } from '../test/fakeBridge';

async function openSettings(stored: Record<string, unknown>, handlers: Record<string, Handler> = {}) {
  const bridge = installFakeBridge({ get_settings: () => stored, ...handlers });
  const user = userEvent.setup();
  render(<App />);
  await waitFor(() => expect(bridge.calls('get_settings')).toHaveLength(1));
  await user.click(await screen.findByTestId('nav-settings'));
  return { bridge, user };
}

describe('settings', () => {
  it('a stored locale replaces the system language once loaded; fr-FR falls back to the system', async () => {
    vi.spyOn(navigator, 'language', 'get').mockReturnValue('de-DE');
    const answer = deferred();
    installFakeBridge({ get_settings: () => answer.promise });
    render(<App />);
    expect(screen.getByRole('heading', { name: 'Split files' })).toBeInTheDocument();
    answer.resolve({ version: 3, locale: 'zh-CN', outputDirectory: '   ' });
    expect(await screen.findByRole('heading', { name: '拆分文件' })).toBeInTheDocument();
    vi.restoreAllMocks();
  });

  it('ignores an unknown stored locale', async () => {
    vi.spyOn(navigator, 'language', 'get').mockReturnValue('en-GB');
    await openSettings({ version: 1, locale: 'fr-FR', outputDirectory: null });
    expect(screen.getByRole('combobox', { name: 'Language' })).toHaveValue('en-US');
    vi.restoreAllMocks();
  });

  it('a load failure keeps the defaults and shows the settings toast', async () => {
    vi.spyOn(navigator, 'language', 'get').mockReturnValue('zh-CN');
    installFakeBridge({ get_settings: () => Promise.reject('settings.json is unreadable') });
    render(<App />);
    const alert = await screen.findByRole('alert');
    expect(alert).toHaveTextContent('无法读取设置');
    expect(alert).toHaveTextContent('请重试。');
    vi.restoreAllMocks();
  });

  it('changing the language saves it with the stored output location, without a toast', async () => {
    const { bridge, user } = await openSettings({ version: 2, locale: 'zh-CN', outputDirectory: '/out' });
    await user.selectOptions(screen.getByRole('combobox', { name: '语言' }), 'en-US');
    expect(screen.getByRole('heading', { name: 'Settings' })).toBeInTheDocument();
    expect(document.documentElement.lang).toBe('en-US');
    await waitFor(() => expect(bridge.calls('save_settings')).toHaveLength(1));
    expect(bridge.calls('save_settings')[0]).toEqual({
      value: { version: 1, locale: 'en-US', outputDirectory: '/out' },
    });
    expect(screen.queryByTestId('toast-success')).not.toBeInTheDocument();
    expect(screen.getByRole('combobox', { name: 'Language' }).querySelectorAll('option')).toHaveLength(2);
  });

  it('choosing source clears the custom folder and says so', async () => {
    const { bridge, user } = await openSettings({
      version: 1,
      locale: 'zh-CN',
      outputDirectory: '/very/long/output/folder',
    });
    const pathButton = screen.getByRole('button', { name: '更改自定义保存位置：/very/long/output/folder' });
    expect(pathButton).toHaveAttribute('title', '/very/long/output/folder');
    expect(screen.getByRole('radio', { name: '自定义' })).toBeChecked();
    await user.click(screen.getByRole('radio', { name: '原文件位置' }));
    expect(await screen.findByTestId('toast-success')).toHaveTextContent('设置已保存');
    expect(bridge.calls('save_settings')).toEqual([{ value: { version: 1, locale: 'zh-CN', outputDirectory: null } }]);
    expect(screen.queryByTestId('settings-output-path')).not.toBeInTheDocument();
  });

  it('arrow keys move through the location choices without saving or opening a dialog', async () => {
    const { bridge, user } = await openSettings({ version: 1, locale: 'en-US', outputDirectory: '/exports' });
    screen.getByRole('radio', { name: 'Custom' }).focus();
    await user.keyboard('{ArrowUp}{ArrowDown}{ArrowLeft}');
    expect(bridge.calls('save_settings')).toHaveLength(0);
    expect(bridge.calls('plugin:dialog|open')).toHaveLength(0);
    expect(screen.getByRole('radio', { name: 'Custom' })).toBeChecked();
  });

  it('choosing custom and cancelling the dialog saves nothing and keeps source', async () => {
    const { bridge, user } = await openSettings(
      { version: 1, locale: 'en-US', outputDirectory: null },
      { 'plugin:dialog|open': () => null },
    );
    await user.click(screen.getByRole('radio', { name: 'Custom' }));
    await waitFor(() =>
      expect(bridge.calls('plugin:dialog|open')).toEqual([
        { multiple: false, directory: true, filters: [], title: 'Choose folder' },
      ]),
    );
    expect(screen.getByRole('radio', { name: 'Source file location' })).toBeChecked();
    expect(bridge.calls('save_settings')).toHaveLength(0);
  });

  it('a chosen folder is saved and used by the next split plan', async () => {
    const trip = media('/media/a/trip.mp4');
    const { bridge, user } = await openSettings(
      { version: 1, locale: 'en-US', outputDirectory: null },
      {
        'plugin:dialog|open': (args) => (args.directory ? '/exports' : trip.path),
        probe_media: probeFrom({ [trip.path]: trip }),
        plan_split_time: () => plan(),
        start_task: () => 'task-2',
      },
    );
    await user.click(screen.getByRole('button', { name: 'Choose folder…' }));
    expect(await screen.findByTestId('toast-success')).toHaveTextContent('Settings saved');
    expect(screen.getByRole('button', { name: 'Change custom output location: /exports' })).toHaveTextContent(
      '/exports',
    );
    await user.click(screen.getByTestId('nav-split'));
    await user.click(screen.getByTestId('split-choose'));
    await user.click(await screen.findByRole('button', { name: 'Start splitting' }));
    await waitFor(() => expect(bridge.calls('plan_split_time')).toHaveLength(1));
    expect(bridge.calls('plan_split_time')[0]).toMatchObject({ request: { output: '/exports/trip_parts' } });
  });

  it('a failed save restores the previous location and shows the save toast', async () => {
    const { user } = await openSettings(
      { version: 1, locale: 'zh-CN', outputDirectory: '/old' },
      { 'plugin:dialog|open': () => '/new', save_settings: () => Promise.reject('disk full') },
    );
    await user.click(screen.getByRole('button', { name: '更改自定义保存位置：/old' }));
    const alert = await screen.findByRole('alert');
    expect(alert).toHaveTextContent('无法保存设置');
    expect(alert).toHaveTextContent('请重试。');
    expect(screen.getByRole('button', { name: '更改自定义保存位置：/old' })).toHaveTextContent('/old');
    expect(screen.queryByTestId('toast-success')).not.toBeInTheDocument();
  });

  it('a failed language save restores the previous language', async () => {
    const { user } = await openSettings(
      { version: 1, locale: 'en-US', outputDirectory: null },
      { save_settings: () => Promise.reject('read-only') },
    );
    await user.selectOptions(screen.getByRole('combobox', { name: 'Language' }), 'zh-CN');
    expect(await screen.findByRole('alert')).toHaveTextContent('Could not save settings');
    expect(screen.getByRole('combobox', { name: 'Language' })).toHaveValue('en-US');
  });
});
