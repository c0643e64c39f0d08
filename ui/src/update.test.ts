import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeBridge, type FakeBridge } from './test/fakeBridge';

type UpdateModule = typeof import('./update');

async function freshUpdate(): Promise<UpdateModule> {
  vi.resetModules();
  return import('./update');
}

const records = (bridge: FakeBridge) => bridge.calls('plugin:log|log').map((c) => `${c.level} ${c.message}`);

beforeEach(() => vi.useRealTimers());
afterEach(() => vi.useRealTimers());

describe('background update', () => {
  it('writes exactly two records when no update is available, and runs once per page load', async () => {
    const bridge = installFakeBridge({ 'plugin:updater|check': () => null });
    const { startBackgroundUpdate } = await freshUpdate();
    await startBackgroundUpdate();
    expect(startBackgroundUpdate()).toBeNull();
    expect(bridge.calls('plugin:updater|check')).toHaveLength(1);
    expect(records(bridge)).toEqual(['debug event=update_check_started', 'debug event=update_not_available']);
    expect(bridge.calls('plugin:updater|install')).toHaveLength(0);
  });

  it('installs a new version and restarts', async () => {
    const bridge = installFakeBridge({
      'plugin:updater|check': () => ({ version: '1.2.0', date: 'x' }),
      'plugin:updater|install': () => null,
      'plugin:process|restart': () => null,
    });
    const { startBackgroundUpdate } = await freshUpdate();
    await startBackgroundUpdate();
    expect(records(bridge)).toEqual([
      'debug event=update_check_started',
      'info event=update_available version="1.2.0"',
      'info event=update_installed version="1.2.0"',
    ]);
    expect(bridge.commands().filter((c) => !c.startsWith('plugin:log'))).toEqual([
      'plugin:updater|check',
      'plugin:updater|install',
      'plugin:process|restart',
    ]);
  });

  it('waits with the restart until the window has nothing to lose', async () => {
    const bridge = installFakeBridge({
      'plugin:updater|check': () => ({ version: '1.2.0' }),
      'plugin:updater|install': () => null,
      'plugin:process|restart': () => null,
    });
    const { startBackgroundUpdate } = await freshUpdate();
    let idle = false;
    const listeners = new Set<() => void>();
    const watch = {
      isIdle: () => idle,
      subscribe: (listener: () => void) => {
        listeners.add(listener);
        return () => listeners.delete(listener);
      },
    };
    const run = startBackgroundUpdate(watch);
    await vi.waitFor(() => expect(records(bridge)).toContain('info event=update_restart_deferred version="1.2.0"'));
    // A task ends and its result shows: still not idle.
    listeners.forEach((listener) => listener());
    expect(bridge.calls('plugin:process|restart')).toHaveLength(0);
    // The user clears the workspace: now nothing is lost by restarting.
    idle = true;
    listeners.forEach((listener) => listener());
    await run;
    expect(bridge.calls('plugin:process|restart')).toHaveLength(1);
    expect(listeners.size).toBe(0);
  });

  it.each<[string, Record<string, () => unknown>, string]>([
    [
      'install',
      { 'plugin:updater|install': () => Promise.reject({ code: 'X', message: 'signature mismatch' }) },
      'event=update_failed detail="signature mismatch"',
    ],
    [
      'restart',
      { 'plugin:updater|install': () => null, 'plugin:process|restart': () => Promise.reject('restart refused') },
      'event=update_failed detail="restart refused"',
    ],
  ])('a failed %s ends in one update_failed record', async (_step, handlers, line) => {
    const bridge = installFakeBridge({ 'plugin:updater|check': () => ({ version: '9.0.0' }), ...handlers });
    const { startBackgroundUpdate } = await freshUpdate();
    await startBackgroundUpdate();
    const log = records(bridge);
    expect(log.filter((l) => l.includes('update_failed'))).toEqual([`error ${line}`]);
  });

  it('a check slower than 15000 ms ends in update_failed', async () => {
    vi.useFakeTimers();
    const never = deferred();
    const bridge = installFakeBridge({ 'plugin:updater|check': () => never.promise });
    const { startBackgroundUpdate } = await freshUpdate();
    const run = startBackgroundUpdate();
    await vi.advanceTimersByTimeAsync(14999);
    expect(records(bridge).some((l) => l.includes('update_failed'))).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await run;
    expect(records(bridge).at(-1)).toMatch(/^error event=update_failed detail="Error: update check timed out/);
    expect(bridge.calls('plugin:updater|check')).toEqual([{ timeout: 15000 }]);
  });

  it('does not run outside the shell', async () => {
    const { startBackgroundUpdate } = await freshUpdate();
    expect(startBackgroundUpdate()).toBeNull();
  });
});
