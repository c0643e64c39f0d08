import { describe, expect, it } from 'vitest';
import { translate } from '../i18n/translate';
import type { CutPrediction, Plan } from '../types';
import { pausesText, predictionText } from './planTexts';

const en = (key: string, params?: Record<string, string | number | null | undefined>) =>
  translate('en-US', key, params);
const zh = (key: string, params?: Record<string, string | number | null | undefined>) =>
  translate('zh-CN', key, params);
const prediction = (basis: CutPrediction['basis'], parts: number[]): CutPrediction => ({
  basis,
  parts,
  cuts: parts.slice(1).map((_, i) => parts.slice(0, i + 1).reduce((a, b) => a + b, 0)),
});

describe('the plan card says the prediction', () => {
  it.each([
    [
      'exact, all parts alike',
      prediction('exact', Array(10).fill(10)),
      1.8,
      '10 parts of exactly 10 s (1.8 s re-encoded)',
    ],
    [
      'exact, a shorter last part',
      prediction('exact', [10, 10, 10, 4.5]),
      0.6,
      '4 parts of exactly 10 s, the last 4.5 s (0.6 s re-encoded)',
    ],
    ['exact, lengths that differ', prediction('exact', [8, 12, 10]), 1, '3 parts, 8 to 12 s (1 s re-encoded)'],
    [
      'exact, no figure for the re-encoded time',
      prediction('exact', [10, 10]),
      undefined,
      '2 parts, 10 to 10 s each (cuts exactly where set)',
    ],
    ['key frames', prediction('keyframes', [8.3, 12.1]), undefined, '2 parts, 8.3 to 12.1 s each (cuts at key frames)'],
    ['one exact part', prediction('exact', [10]), 0, '1 part of exactly 10 s (0 s re-encoded)'],
  ])('%s', (_, p, reencoded, text) => {
    expect(predictionText(p, en, 'en-US', reencoded)).toBe(text);
  });

  it('in Chinese', () => {
    expect(predictionText(prediction('exact', Array(10).fill(10)), zh, 'zh-CN', 1.8)).toBe(
      '10 段，每段正好 10 秒（重新编码 1.8 秒）',
    );
  });
});

describe('the plan card says how many cuts sit in a pause', () => {
  const base: Plan = { planId: 'p', kind: 'splitTime', output: '/o', cutPoints: [10, 20, 30], estimatedOutputCount: 4 };
  it.each([
    ['without the option', base, null],
    [
      'all in a pause',
      {
        ...base,
        pausesFound: 3,
        prediction: { ...prediction('keyframes', [10, 10, 10, 5]), inPause: [true, true, true] },
      },
      '3 of 3 cuts sit in a pause',
    ],
    ['one without', { ...base, pausesFound: 2, cutsWithoutPause: [1] }, '2 of 3 cuts sit in a pause'],
    ['a single cut', { ...base, cutPoints: [10], pausesFound: 1 }, '1 of 1 cuts sits in a pause'],
  ] as const)('%s', (_, plan, text) => {
    expect(pausesText(plan as Plan, en)).toBe(text);
  });
});
