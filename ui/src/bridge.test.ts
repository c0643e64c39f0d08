import { describe, expect, it, vi } from 'vitest';
import { initialSettings, invoke, isInsideShell, listen, listenDragDrop, openDialog } from './bridge';

function install(listenImpl: (event: string, handler: (p: unknown) => void) => unknown) {
  const api = { invoke: vi.fn(async () => null), listen: vi.fn(listenImpl) };
  (window as unknown as { __TOVALIN__: unknown }).__TOVALIN__ = api;
  return api;
}

describe('bridge', () => {
  it('reports that it is not inside the shell and rejects commands there', async () => {
    expect(isInsideShell()).toBe(false);
    await expect(invoke('get_settings')).rejects.toBeInstanceOf(Error);
    expect(() => listen('task://updated', () => {})()).not.toThrow();
  });

  it.each([
    ['a function', (release: () => void) => release],
    ['a promise', (release: () => void) => Promise.resolve(release)],
  ])('accepts an unsubscribe answered as %s, even when released before it settles', async (_kind, wrap) => {
    const release = vi.fn();
    const handlers: ((p: unknown) => void)[] = [];
    install((_event, handler) => {
      handlers.push(handler);
      return wrap(release);
    });
    const seen: unknown[] = [];
    const stop = listen('task://updated', (p) => seen.push(p));
    handlers[0]('one');
    stop();
    stop();
    handlers[0]('two');
    await Promise.resolve();
    await Promise.resolve();
    expect(seen).toEqual(['one']);
    expect(release).toHaveBeenCalledTimes(1);
  });

  it('routes drag-and-drop events with their paths', () => {
    const handlers = new Map<string, (p: unknown) => void>();
    install((event, handler) => {
      handlers.set(event, handler);
      return () => {};
    });
    const calls: string[] = [];
    listenDragDrop({
      enter: (paths) => calls.push(`enter ${paths.join(',')}`),
      over: () => calls.push('over'),
      drop: (paths) => calls.push(`drop ${paths.join(',')}`),
      leave: () => calls.push('leave'),
    });
    handlers.get('tovalin://drag-enter')!({ paths: ['/a', 3], position: { x: 1, y: 2 } });
    handlers.get('tovalin://drag-over')!({ position: { x: 1, y: 2 } });
    handlers.get('tovalin://drag-drop')!({ paths: ['/a', '/b'] });
    handlers.get('tovalin://drag-leave')!({});
    handlers.get('tovalin://drag-drop')!(null);
    expect(calls).toEqual(['enter /a', 'over', 'drop /a,/b', 'leave', 'drop ']);
  });

  it('passes dialog options through and normalises the answer', async () => {
    const api = install(() => () => {});
    api.invoke.mockResolvedValueOnce(['/a', '/b'] as never).mockResolvedValueOnce(undefined as never);
    await expect(openDialog({ multiple: true, directory: false })).resolves.toEqual(['/a', '/b']);
    await expect(openDialog({ multiple: false, directory: true })).resolves.toBeNull();
    expect(api.invoke).toHaveBeenNthCalledWith(1, 'plugin:dialog|open', {
      multiple: true,
      directory: false,
      filters: [],
    });
  });

  it.each<[string, unknown, ReturnType<typeof initialSettings>]>([
    ['no initial data', undefined, undefined],
    ['initial data without settings', {}, undefined],
    ['settings without a verdict', { settings: { value: { version: 1 } } }, undefined],
    ['settings that are not an object', { settings: 'zh-CN' }, undefined],
    [
      'stored settings',
      { settings: { ok: true, value: { locale: 'zh-CN' } } },
      { ok: true, value: { locale: 'zh-CN' } },
    ],
    ['a failed read', { settings: { ok: false, error: 'bad file' } }, { ok: false, error: 'bad file' }],
  ])('reads the settings handed over with the page: %s', (_case, initial, expected) => {
    const api = install(() => undefined) as Record<string, unknown>;
    if (initial !== undefined) api.initial = initial;
    expect(initialSettings()).toEqual(expected);
  });

  it('has no handed-over settings outside the shell', () => {
    expect(initialSettings()).toBeUndefined();
  });
});
