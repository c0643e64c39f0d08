import { describe, expect, it } from 'vitest';
import { translate } from '../i18n/translate';
import type { Locale } from '../i18n/catalog';
import { sizeSplitReport } from '../test/validationFixture';
import type { ValidationCheck } from '../types';
import { checkText } from './CheckedSection';

const texts = (locale: Locale) => {
  const t = (key: string, params?: Record<string, string | number | null | undefined>) =>
    translate(locale, key, params);
  return [...sizeSplitReport.checks, ...sizeSplitReport.outputs[0].checks].map((c) => checkText(c, locale, t));
};

describe('each check in plain words with its measured values', () => {
  it('in English', () => {
    expect(texts('en-US')).toEqual([
      'Files written: 10 (expected 9–10)',
      'Total length 420.02 s, planned 420 s (within 6.3 s)',
      '12,600 frames in all files, the source has 12,600',
      'Reads back as a video file',
      'Size 199.3 MiB, limit 200 MiB',
      'Audio and video end 0.021 s apart (at most 0.25 s)',
      'Ends at 42 s, planned 42 s (within 0.25 s)',
      '1,260 frames',
      'The start decodes cleanly (0.5 s from 0 s)',
      'The end decodes cleanly (0.5 s from 41.5 s)',
    ]);
  });

  it('in Chinese', () => {
    expect(texts('zh-CN')).toEqual([
      '生成的文件数：10（预期 9–10）',
      '总时长 420.02 秒，计划 420 秒（允许相差 6.3 秒）',
      '所有文件共 12,600 帧，源文件 12,600 帧',
      '可以作为视频文件读取',
      '大小 199.3 MiB，上限 200 MiB',
      '音频和视频结尾相差 0.021 秒（最多 0.25 秒）',
      '结束于 42 秒，计划 42 秒（允许相差 0.25 秒）',
      '共 1,260 帧',
      '开头解码正常（从 0 秒起 0.5 秒）',
      '结尾解码正常（从 41.5 秒起 0.5 秒）',
    ]);
  });

  it('an unknown check shows its name and value', () => {
    const t = (key: string, params?: Record<string, string | number | null | undefined>) =>
      translate('en-US', key, params);
    // A check this interface does not know yet (a newer service) still reads.
    const unknown = { check: 'loudness', actual: -23, passed: true } as unknown as ValidationCheck;
    expect(checkText(unknown, 'en-US', t)).toBe('loudness: -23');
  });
});
