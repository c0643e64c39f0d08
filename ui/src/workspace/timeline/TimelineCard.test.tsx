import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../../App';
import { appError, deferred, installFakeBridge, media, plan, probeFrom, type Handler } from '../../test/fakeBridge';
import { translate, type TranslateParams } from '../../i18n/translate';
import type { CutPrediction as Prediction, Timeline } from '../../types';
import { predictionText } from './TimelineCard';

const trip = media('/media/a/trip.mp4', 'video', { durationSeconds: 60 });
const talk = media('/media/a/talk.wav', 'audio', { durationSeconds: 30 });

function timeline(extra: Partial<Timeline> = {}): Timeline {
  return {
    id: '9f2c',
    duration: 60,
    start: 0,
    kind: 'video',
    complete: false,
    keyframes: { state: 'pending' },
    thumbnails: { state: 'pending' },
    peaks: { state: 'pending' },
    ...extra,
  };
}

const keyframes = { state: 'ready' as const, times: [0, 10, 20.5, 30, 40.5, 50] };
const thumbnails = {
  state: 'ready' as const,
  url: 'tovalin://app/timeline/9f2c/thumbnails.jpg',
  count: 4,
  columns: 4,
  tile_width: 160,
  tile_height: 90,
  times: [0, 15, 30, 45],
};
const peaks = { state: 'ready' as const, url: 'tovalin://app/timeline/9f2c/peaks.bin', buckets: 4 };

/** Answers get_timeline from a list of replies, the last one repeating. */
function sequence(...replies: Timeline[]): Handler {
  let i = 0;
  return () => replies[Math.min(i++, replies.length - 1)];
}

const prediction: Prediction = { basis: 'keyframes', cuts: [20.5, 40.5], parts: [20.5, 20, 19.5] };

let fetches: { url: string; signal?: AbortSignal }[];
let drawn: { fillRect: ReturnType<typeof vi.fn> };

beforeEach(() => {
  fetches = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init?: { signal?: AbortSignal }) => {
      fetches.push({ url, signal: init?.signal });
      const bytes = new Int8Array([-10, 10, -100, 120, -3, 3, 0, 0]);
      return { ok: true, status: 200, arrayBuffer: async () => bytes.buffer };
    }),
  );
  drawn = { fillRect: vi.fn() };
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(
    () => ({ clearRect: vi.fn(), fillRect: drawn.fillRect, fillStyle: '' }) as unknown as CanvasRenderingContext2D,
  );
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

async function open(handlers: Record<string, Handler>, locale = 'en-US', pick: string = trip.path) {
  const bridge = installFakeBridge({
    get_settings: () => ({ version: 1, locale, outputDirectory: null }),
    probe_media: probeFrom({ [trip.path]: trip, [talk.path]: talk }),
    'plugin:dialog|open': () => pick,
    ...handlers,
  });
  const user = userEvent.setup();
  render(<App />);
  await user.click(await screen.findByTestId('split-choose'));
  const card = await screen.findByTestId('split-timeline');
  return { bridge, user, card };
}

const slow = { timeout: 4000 };

describe('timeline card', () => {
  it('draws progressively: key frames and thumbnails first, then the waveform, then stops asking', async () => {
    const { bridge, card } = await open({
      get_timeline: sequence(
        timeline(),
        timeline({ keyframes, thumbnails }),
        timeline({ keyframes, thumbnails, peaks, complete: true }),
      ),
      plan_split_time: () => plan({ prediction }),
    });
    expect(card).toHaveAttribute('data-state', 'building');
    expect(within(card).getByRole('status')).toHaveTextContent('Reading the timeline…');
    expect(card.querySelectorAll('.timeline__thumb')).toHaveLength(0);

    await waitFor(() => expect(card.querySelectorAll('.timeline__thumb')).toHaveLength(4), slow);
    const third = card.querySelectorAll<HTMLElement>('.timeline__thumb')[2];
    expect(third.style.left).toBe('50%');
    expect(third.style.width).toBe('25%');
    expect(third.style.backgroundImage).toContain('thumbnails.jpg');
    const canvas = within(card).getByRole('img', { name: 'Thumbnails, waveform and planned cuts of trip.mp4' });
    expect(canvas).toHaveAttribute('data-keyframes', '6');

    await waitFor(() => expect(card).toHaveAttribute('data-state', 'ready'), slow);
    expect(fetches.map((f) => f.url)).toEqual([peaks.url]);
    expect(canvas).toHaveAttribute('data-peaks', '4');
    const asked = bridge.calls('get_timeline').length;
    expect(bridge.calls('get_timeline')[0]).toEqual({ path: trip.path });
    await new Promise((r) => setTimeout(r, 600));
    expect(bridge.calls('get_timeline')).toHaveLength(asked);
  });

  it('places the cut marks where the prediction says, and the plan card says it', async () => {
    const { bridge, card } = await open({
      get_timeline: () => timeline({ keyframes, thumbnails, peaks, complete: true }),
      plan_split_time: () => plan({ prediction, estimatedOutputCount: 3 }),
    });
    await waitFor(() => expect(card.querySelectorAll('.timeline__cut')).toHaveLength(2), slow);
    const cuts = [...card.querySelectorAll<HTMLElement>('.timeline__cut')];
    expect(cuts.map((c) => c.dataset.cutSeconds)).toEqual(['20.5', '40.5']);
    expect(cuts.map((c) => c.style.left)).toEqual([`${(20.5 / 60) * 100}%`, `${(40.5 / 60) * 100}%`]);
    expect(card).toHaveAttribute('data-prediction', 'fresh');
    expect(screen.getByTestId('split-plan-prediction')).toHaveTextContent(
      '3 parts, 19.5 to 20.5 s each (cuts at key frames)',
    );
    // The background plan asks with the values on screen and starts nothing.
    expect(bridge.calls('plan_split_time')).toEqual([
      { request: { input: trip.path, output: '/media/a/trip_parts', seconds: 600, mode: 'fast' } },
    ]);
    expect(bridge.calls('start_task')).toHaveLength(0);
  });

  it.each([
    ['en-US', 'keyframes', '3 parts, 19.5 to 20.5 s each (cuts at key frames)'],
    ['en-US', 'exact', '3 parts, 19.5 to 20.5 s each (cuts exactly where set)'],
    ['en-US', 'silences', '3 parts, 19.5 to 20.5 s each (cuts in the middle of silences)'],
    [
      'en-US',
      'estimate',
      'About 3 parts, about 19.5 to 20.5 s each (an estimate: the final cuts depend on the file sizes)',
    ],
    ['zh-CN', 'keyframes', '3 段，每段 19.5 到 20.5 秒（在关键帧处切分）'],
    ['zh-CN', 'estimate', '约 3 段，每段约 19.5 到 20.5 秒（估算，最终切点取决于文件大小）'],
  ] as const)('prediction text %s %s', (locale, basis, text) => {
    const t = (key: string, params?: TranslateParams) => translate(locale, key, params);
    expect(predictionText({ ...prediction, basis }, t, locale)).toBe(text);
  });

  it('uses the English singular for one part', () => {
    const t = (key: string, params?: TranslateParams) => translate('en-US', key, params);
    expect(predictionText({ basis: 'exact', cuts: [], parts: [12.25] }, t, 'en-US')).toBe(
      '1 part, 12.3 to 12.3 s (cuts exactly where set)',
    );
  });

  it.each([
    ['en-US', 'Thumbnails are not available'],
    ['zh-CN', '缩略图不可用'],
  ])('a failed piece shows a short note and the rest still draws (%s)', async (locale, note) => {
    const { card } = await open(
      {
        get_timeline: () =>
          timeline({
            keyframes,
            thumbnails: { state: 'failed', error: appError('PROCESSING_FAILED') },
            peaks,
            complete: true,
          }),
        plan_split_time: () => plan({ prediction }),
      },
      locale,
    );
    expect(await within(card).findByTestId('timeline-notes', {}, slow)).toHaveTextContent(note);
    await waitFor(() => expect(card).toHaveAttribute('data-state', 'ready'), slow);
    expect(card.querySelector('canvas')).toHaveAttribute('data-peaks', '4');
    expect(card.querySelectorAll('.timeline__thumb')).toHaveLength(0);
    await waitFor(() => expect(card.querySelectorAll('.timeline__cut')).toHaveLength(2), slow);
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
  });

  it('a timeline that cannot be made says so once and keeps its place, greyed', async () => {
    const { card } = await open({ get_timeline: () => Promise.reject(appError('INPUT_UNREADABLE')) }, 'zh-CN');
    await waitFor(() => expect(card).toHaveAttribute('data-state', 'failed'));
    expect(within(card).getByRole('status')).toHaveTextContent('无法显示时间轴');
    expect(card.querySelector('.timeline__track.is-failed')).not.toBeNull();
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
  });

  it('a refused background plan shows its message and advice where the plan goes, not as a toast, and fades the older marks', async () => {
    const { user, card } = await open({
      get_timeline: () => timeline({ keyframes, thumbnails, peaks, complete: true }),
      plan_split_time: (args) =>
        (args.request as { seconds: number }).seconds >= 60
          ? Promise.reject(appError('SPLIT_DURATION_TOO_LONG'))
          : plan({ prediction }),
    });
    const refusal = await screen.findByTestId('split-error', {}, slow);
    expect(refusal).toHaveTextContent('Part duration must be shorter than the source file');
    expect(refusal).toHaveTextContent('If this file does not need splitting, use the original file.');
    expect(screen.queryByTestId('split-plan')).not.toBeInTheDocument();
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();

    const field = screen.getByRole('spinbutton', { name: 'Each part' });
    await user.clear(field);
    await user.type(field, '20');
    await waitFor(() => expect(card).toHaveAttribute('data-prediction', 'fresh'), slow);
    expect(screen.queryByTestId('split-error')).not.toBeInTheDocument();
    expect(screen.getByTestId('split-plan')).toBeInTheDocument();
    await user.type(field, '0');
    expect(await screen.findByTestId('split-error', {}, slow)).toHaveTextContent('shorter than the source file');
    // The marks of 20 s parts stay, faded, and the plan card does not claim them for 200 s.
    expect(card).toHaveAttribute('data-prediction', 'stale');
    expect(card.querySelectorAll('.timeline__cut')).toHaveLength(2);
    expect(screen.queryByTestId('split-plan')).not.toBeInTheDocument();
  });

  it('picking another file drops the old timeline and ignores its late replies', async () => {
    const late = deferred<Timeline>();
    const latePlan = deferred();
    const picks = [trip.path, talk.path];
    let asked = 0;
    const { user, bridge } = await open({
      'plugin:dialog|open': () => picks.shift() ?? null,
      get_timeline: (args) =>
        args.path === trip.path
          ? ++asked === 1
            ? timeline({ peaks })
            : late.promise
          : timeline({
              duration: 30,
              kind: 'audio',
              keyframes: { state: 'none' },
              thumbnails: { state: 'none' },
              complete: true,
            }),
      plan_split_time: (args) =>
        (args.request as { input: string }).input === trip.path
          ? latePlan.promise
          : plan({ prediction: { basis: 'exact', cuts: [10, 20], parts: [10, 10, 10] } }),
    });
    await waitFor(() => expect(fetches).toHaveLength(1), slow);
    await waitFor(() => expect(bridge.calls('get_timeline').length).toBeGreaterThan(1), slow);
    await user.click(screen.getByRole('button', { name: 'Remove trip.mp4' }));
    expect(screen.queryByTestId('split-timeline')).not.toBeInTheDocument();
    expect(fetches[0].signal?.aborted).toBe(true);
    await user.click(screen.getByTestId('split-choose'));
    const card = await screen.findByTestId('split-timeline');
    await waitFor(() => expect(card.querySelectorAll('.timeline__cut')).toHaveLength(2), slow);

    await act(async () => {
      late.resolve(timeline({ keyframes, thumbnails, peaks, complete: true }));
      latePlan.resolve(plan({ prediction }));
    });
    expect(card).toHaveAttribute('data-duration', '30');
    expect(card.querySelectorAll('.timeline__thumb')).toHaveLength(0);
    expect([...card.querySelectorAll<HTMLElement>('.timeline__cut')].map((c) => c.dataset.cutSeconds)).toEqual([
      '10',
      '20',
    ]);
    expect(bridge.calls('get_timeline').filter((a) => a.path === trip.path).length).toBeLessThanOrEqual(3);
  });

  it('moves through the parts with the keyboard, each announcing its start, end and length', async () => {
    const { user, card } = await open({
      get_timeline: () => timeline({ keyframes, thumbnails, peaks, complete: true }),
      plan_split_time: () => plan({ prediction }),
    });
    const list = await within(card).findByRole('listbox', { name: '3 parts' }, slow);
    const options = within(list).getAllByRole('option');
    expect(options.map((o) => o.getAttribute('aria-label'))).toEqual([
      'Part 1: 0:00.0 to 0:20.5, 20.5 s',
      'Part 2: 0:20.5 to 0:40.5, 20 s',
      'Part 3: 0:40.5 to 1:00.0, 19.5 s',
    ]);
    expect(options.map((o) => o.tabIndex)).toEqual([0, -1, -1]);
    act(() => options[0].focus());
    expect(screen.getByTestId('timeline-readout')).toHaveTextContent('Part 1: 0:00.0 to 0:20.5, 20.5 s');
    await user.keyboard('{ArrowRight}');
    expect(options[1]).toHaveFocus();
    expect(options[1]).toHaveAttribute('aria-selected', 'true');
    expect(screen.getByTestId('timeline-readout')).toHaveTextContent('Part 2: 0:20.5 to 0:40.5, 20 s');
    await user.keyboard('{End}');
    expect(options[2]).toHaveFocus();
    await user.keyboard('{ArrowRight}');
    expect(options[2]).toHaveFocus();
    await user.keyboard('{Home}');
    expect(options[0]).toHaveFocus();
    await user.keyboard('{ArrowLeft}');
    expect(options[0]).toHaveFocus();
    // One tab stop: leaving the list goes on to the next control.
    expect(options.filter((o) => o.tabIndex === 0)).toHaveLength(1);
  });

  it('speaks Chinese and shows the time under the pointer', async () => {
    const { card } = await open(
      {
        get_timeline: () => timeline({ keyframes, thumbnails, peaks, complete: true }),
        plan_split_time: () => plan({ prediction }),
      },
      'zh-CN',
    );
    const list = await within(card).findByRole('listbox', { name: '3 个分段' }, slow);
    expect(within(list).getAllByRole('option')[1]).toHaveAttribute(
      'aria-label',
      '第 2 段：0:20.5 到 0:40.5，时长 20 秒',
    );
    expect(within(card).getByRole('heading', { name: '时间轴' })).toBeInTheDocument();
    expect(screen.getByTestId('split-plan-prediction')).toHaveTextContent(
      '3 段，每段 19.5 到 20.5 秒（在关键帧处切分）',
    );
    const track = card.querySelector<HTMLElement>('.timeline__track')!;
    vi.spyOn(track, 'getBoundingClientRect').mockReturnValue({
      left: 100,
      width: 600,
      top: 0,
      height: 90,
      right: 700,
      bottom: 90,
      x: 100,
      y: 0,
      toJSON: () => ({}),
    });
    fireEvent.pointerMove(track, { clientX: 400 });
    expect(screen.getByTestId('timeline-pointer')).toHaveTextContent('0:30.0');
    expect(screen.getByTestId('timeline-readout')).toHaveTextContent('第 2 段');
    fireEvent.pointerLeave(track);
    expect(screen.queryByTestId('timeline-pointer')).not.toBeInTheDocument();
  });

  it('plans again in the background after an edit, keeping the old marks faded meanwhile', async () => {
    const answers: ReturnType<typeof deferred>[] = [];
    const { user, bridge, card } = await open({
      get_timeline: () => timeline({ keyframes, thumbnails, peaks, complete: true }),
      plan_split_time: () => {
        const d = deferred();
        answers.push(d);
        return d.promise;
      },
    });
    await waitFor(() => expect(answers).toHaveLength(1), slow);
    await act(async () => answers[0].resolve(plan({ prediction })));
    await waitFor(() => expect(card).toHaveAttribute('data-prediction', 'fresh'));
    const field = screen.getByRole('spinbutton', { name: 'Each part' });
    await user.clear(field);
    await user.type(field, '30');
    expect(card).toHaveAttribute('data-prediction', 'stale');
    expect(card.querySelector('.timeline__marks--stale')).not.toBeNull();
    await waitFor(() => expect(answers).toHaveLength(2), slow);
    // Typing quickly plans once, with the final value.
    expect(bridge.calls('plan_split_time').map((c) => (c.request as { seconds: number }).seconds)).toEqual([600, 30]);
    await act(async () =>
      answers[1].resolve(plan({ prediction: { basis: 'keyframes', cuts: [30], parts: [30, 30] } })),
    );
    await waitFor(() => expect(card).toHaveAttribute('data-prediction', 'fresh'));
    expect([...card.querySelectorAll<HTMLElement>('.timeline__cut')].map((c) => c.dataset.cutSeconds)).toEqual(['30']);
  });

  it('another view and back shows the same timeline and cuts at once, without planning again', async () => {
    const { user, bridge, card } = await open({
      get_timeline: () => timeline({ keyframes, thumbnails, peaks, complete: true }),
      plan_split_time: () => plan({ prediction }),
    });
    await waitFor(() => expect(card.querySelectorAll('.timeline__cut')).toHaveLength(2), slow);
    await user.click(screen.getByRole('button', { name: 'Merge' }));
    expect(screen.queryByTestId('split-timeline')).not.toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Split' }));
    const again = screen.getByTestId('split-timeline');
    expect(again.querySelectorAll('.timeline__cut')).toHaveLength(2);
    expect(again).toHaveAttribute('data-state', 'ready');
    await new Promise((r) => setTimeout(r, 500));
    expect(bridge.calls('plan_split_time')).toHaveLength(1);
    expect(fetches).toHaveLength(1);
  });

  it('a split into hundreds of parts keeps a window of them in the list and draws the marks on a canvas', async () => {
    const cuts = Array.from({ length: 599 }, (_, i) => (i + 1) * 0.1);
    const many: Prediction = { basis: 'exact', cuts, parts: Array(600).fill(0.1) };
    const { user, card } = await open({
      get_timeline: () => timeline({ keyframes, thumbnails, peaks, complete: true }),
      plan_split_time: () => plan({ prediction: many }),
    });
    const list = await within(card).findByRole('listbox', { name: '600 parts' }, slow);
    expect(card.querySelectorAll('.timeline__cut')).toHaveLength(0);
    expect(card.querySelector('canvas.timeline__marks')).toHaveAttribute('data-cuts', '599');
    const first = within(list).getAllByRole('option');
    expect(first.length).toBeLessThan(50);
    act(() => first[0].focus());
    await user.keyboard('{End}');
    const last = within(list).getByRole('option', { selected: true });
    expect(last).toHaveFocus();
    expect(last).toHaveAttribute('aria-posinset', '600');
    expect(last).toHaveAttribute('aria-setsize', '600');
    await user.keyboard('{PageUp}');
    expect(within(list).getByRole('option', { selected: true })).toHaveAttribute('aria-posinset', '590');
    expect(document.activeElement).toHaveAttribute('aria-posinset', '590');
  });

  it('exact mode: the plan card says how long the parts are and how much is re-encoded, the track shows the spans', async () => {
    const exact: Prediction = {
      basis: 'exact',
      cuts: [20, 40],
      parts: [20, 20, 20],
      reencoded: [
        { start: 19.2, end: 20.5 },
        { start: 39.6, end: 40.5 },
      ],
    };
    const { bridge, user, card } = await open({
      get_timeline: () => timeline({ keyframes, thumbnails, peaks, complete: true }),
      plan_split_time: () => plan({ prediction: exact, reencodedSeconds: 2.2 }),
    });
    await user.click(screen.getByRole('radio', { name: 'Exact' }));
    const field = screen.getByRole('spinbutton', { name: 'Each part' });
    await user.clear(field);
    await user.type(field, '20');
    expect(await screen.findByTestId('split-plan-prediction', {}, slow)).toHaveTextContent(
      '3 parts of exactly 20 s (2.2 s re-encoded)',
    );
    const spans = card.querySelectorAll('.timeline__reencoded');
    expect(Array.from(spans, (el) => el.getAttribute('data-reencoded-start'))).toEqual(['19.2', '39.6']);
    expect(within(card).getByText('Re-encoded')).toBeInTheDocument();
    expect(bridge.calls('plan_split_time').at(-1)).toMatchObject({ request: { mode: 'exact', seconds: 20 } });
  });

  it('cut at pauses: the plan card counts the cuts in a pause, the track shows the pauses and which cuts moved', async () => {
    const paused: Prediction = {
      basis: 'keyframes',
      cuts: [19.8, 40.5],
      parts: [19.8, 20.7, 19.5],
      silences: [{ start: 19.5, end: 20.1 }],
      inPause: [true, false],
    };
    const { bridge, user, card } = await open({
      get_timeline: () => timeline({ keyframes, thumbnails, peaks, complete: true }),
      plan_split_time: () =>
        plan({ prediction: paused, pausesFound: 1, cutsWithoutPause: [1], cutPoints: [19.8, 40.5] }),
    });
    await user.click(screen.getByRole('checkbox', { name: 'Cut at pauses' }));
    expect(await screen.findByTestId('split-plan-pauses', {}, slow)).toHaveTextContent('1 of 2 cuts sits in a pause');
    expect(Array.from(card.querySelectorAll('.timeline__cut'), (el) => el.getAttribute('data-in-pause'))).toEqual([
      'true',
      'false',
    ]);
    expect(card.querySelectorAll('.timeline__silence')).toHaveLength(1);
    expect(within(card).getByText('Pause')).toBeInTheDocument();
    expect(within(card).getByText('Cut in a pause')).toBeInTheDocument();
    expect(bridge.calls('plan_split_time').at(-1)).toMatchObject({
      request: { atPauses: true, thresholdDb: -40, minimumSeconds: 0.3, pauseWindow: 0.1 },
    });
  });

  it('a plan made by Start stands for the background one: nothing is planned again after the task', async () => {
    const { bridge, user } = await open({
      get_timeline: () => timeline({ keyframes, thumbnails, peaks, complete: true }),
      plan_split_time: () => plan({ prediction }),
      start_task: () => 'task-2',
      get_task: () => null,
    });
    await screen.findByTestId('split-plan', {}, slow);
    const before = bridge.calls('plan_split_time').length;
    await user.click(screen.getByRole('button', { name: 'Start splitting' }));
    await waitFor(() => expect(bridge.calls('start_task')).toHaveLength(1));
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 1200));
    });
    expect(bridge.calls('plan_split_time')).toHaveLength(before + 1);
    expect(screen.getByTestId('split-timeline')).toHaveAttribute('data-prediction', 'fresh');
  });
});
