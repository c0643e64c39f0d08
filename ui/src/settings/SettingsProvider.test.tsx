// The first frame is drawn in the stored language: the shell hands the stored
// settings over with the page, so the first render already has them.
import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { App } from '../App';
import { deferred, installFakeBridge } from '../test/fakeBridge';

function systemLanguage(tag: string) {
  vi.spyOn(window.navigator, 'language', 'get').mockReturnValue(tag);
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe('first render inside the shell', () => {
  it.each([
    ['zh-CN', 'en-US', '拆分文件'],
    ['en-US', 'zh-CN', 'Split files'],
  ])('is in the stored language %s on a %s system, before any command answers', (stored, system, heading) => {
    systemLanguage(system);
    const settingsAnswer = deferred();
    const bridge = installFakeBridge(
      { get_settings: () => settingsAnswer.promise },
      { settings: { ok: true, value: { version: 1, locale: stored, outputDirectory: null } } },
    );
    render(<App />);
    // No await: this is the first commit, before any promise has settled.
    expect(screen.getByRole('heading', { name: heading })).toBeInTheDocument();
    expect(document.documentElement.lang).toBe(stored);
    expect(bridge.calls('get_settings')).toHaveLength(0);
  });

  it('shows the load failure that came with the page, keeping the defaults', async () => {
    systemLanguage('en-US');
    const bridge = installFakeBridge({}, { settings: { ok: false, error: 'settings.json is not valid JSON' } });
    render(<App />);
    expect(screen.getByRole('heading', { name: 'Split files' })).toBeInTheDocument();
    expect(await screen.findByText('Could not read settings')).toBeInTheDocument();
    expect(bridge.calls('get_settings')).toHaveLength(0);
  });

  it('without settings from the shell, loads them and then shows the stored language', async () => {
    systemLanguage('en-US');
    const bridge = installFakeBridge({ get_settings: () => ({ version: 1, locale: 'zh-CN', outputDirectory: null }) });
    render(<App />);
    expect(await screen.findByRole('heading', { name: '拆分文件' })).toBeInTheDocument();
    expect(bridge.calls('get_settings')).toHaveLength(1);
  });

  it('keeps a language chosen while the load was still out', async () => {
    systemLanguage('en-US');
    const settingsAnswer = deferred();
    installFakeBridge({ get_settings: () => settingsAnswer.promise });
    const user = userEvent.setup();
    render(<App />);
    await user.click(screen.getByRole('button', { name: 'Settings' }));
    await user.selectOptions(screen.getByRole('combobox', { name: 'Language' }), 'zh-CN');
    expect(await screen.findByRole('heading', { name: '设置' })).toBeInTheDocument();
    await act(async () => settingsAnswer.resolve({ version: 1, locale: 'en-US', outputDirectory: null }));
    expect(screen.getByRole('heading', { name: '设置' })).toBeInTheDocument();
  });
});
