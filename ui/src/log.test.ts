import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from './test/fakeBridge';
import { formatLogLine, logEvent } from './log';

afterEach(() => vi.restoreAllMocks());

describe('log line format', () => {
  it.each([
    ['update_check_started', undefined, 'event=update_check_started'],
    ['update_available', [['version', '1.2.0']], 'event=update_available version="1.2.0"'],
    [
      'sample',
      [
        ['count', 3],
        ['ratio', 0.5],
        ['name', 'a "b"'],
      ],
      'event=sample count=3 ratio=0.5 name="a \\"b\\""',
    ],
    [
      'update_failed',
      [['detail', 'line one\nline two\ttab']],
      'event=update_failed detail="line one\\nline two\\ttab"',
    ],
    ['ordered', { b: 1, a: 2 }, 'event=ordered b=1 a=2'],
    [
      'missing',
      [
        ['value', undefined],
        ['none', null],
      ],
      'event=missing value=null none=null',
    ],
  ] as const)('%s gives %s', (event, values, line) => {
    const text = formatLogLine(event, values as never);
    expect(text).toBe(line);
    expect(text).not.toContain('\n');
  });
});

describe('log bridge', () => {
  it('writes to the console at the same level outside the shell', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    logEvent('warn', 'something', [['n', 1]]);
    expect(warn).toHaveBeenCalledWith('event=something n=1');
  });

  it('hands the line to the shell inside it, without waiting', () => {
    const bridge = installFakeBridge();
    const result = logEvent('info', 'update_installed', [['version', '2.0.0']]);
    expect(result).toBeUndefined();
    expect(bridge.calls('plugin:log|log')).toEqual([
      { level: 'info', message: 'event=update_installed version="2.0.0"' },
    ]);
  });

  it('reports a rejected line on the console only', async () => {
    installFakeBridge({ 'plugin:log|log': () => Promise.reject('log closed') });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => logEvent('error', 'x')).not.toThrow();
    await vi.waitFor(() => expect(error).toHaveBeenCalledWith('Failed to write application log', 'log closed'));
  });
});
