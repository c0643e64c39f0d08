// The page tells the shell once, with the language it drew, that its first
// frame is on screen.
import { render, waitFor } from '@testing-library/react';
import { expect, it, vi } from 'vitest';
import { App } from './App';
import { installFakeBridge } from './test/fakeBridge';

it('reports the first drawn frame once, in the language it was drawn in', async () => {
  vi.spyOn(window.navigator, 'language', 'get').mockReturnValue('en-US');
  const bridge = installFakeBridge(
    { 'plugin:window|first_paint': () => null },
    { settings: { ok: true, value: { version: 1, locale: 'zh-CN', outputDirectory: null } } },
  );
  const { rerender } = render(<App />);
  await waitFor(() => expect(bridge.calls('plugin:window|first_paint')).toHaveLength(1));
  const [report] = bridge.calls('plugin:window|first_paint');
  expect(report.locale).toBe('zh-CN');
  for (const key of ['timeOrigin', 'firstCommit', 'firstPaint'] as const) expect(typeof report[key]).toBe('number');
  expect(report.firstPaint as number).toBeGreaterThanOrEqual(report.firstCommit as number);
  rerender(<App />);
  await new Promise((resolve) => setTimeout(resolve, 50));
  expect(bridge.calls('plugin:window|first_paint')).toHaveLength(1);
});
