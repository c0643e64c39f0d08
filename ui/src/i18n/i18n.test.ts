import { describe, expect, it } from 'vitest';
import { enUS, plurals, zhCN } from './catalog';
import { systemLocale, translate } from './translate';
import { normalizeSettings } from '../settings/normalize';
import source from '../../../i18n/messages.json';

const placeholders = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();

describe('catalogue', () => {
  it('holds every key of the data file in both languages, none empty', () => {
    const zhKeys = Object.keys(zhCN).sort();
    const enKeys = Object.keys(enUS).sort();
    // Interface strings, then each error's two texts and each variant's two.
    const errors = Object.values(source.errors) as { variants?: Record<string, unknown> }[];
    const expected =
      Object.keys(source.messages).length +
      errors.reduce((n, e) => n + 2 + 2 * Object.keys(e.variants ?? {}).length, 0);
    expect(zhKeys).toHaveLength(expected);
    expect(enKeys).toEqual(zhKeys);
    for (const key of zhKeys) {
      expect(zhCN[key as keyof typeof zhCN].trim(), key).not.toBe('');
      expect(enUS[key as keyof typeof enUS].trim(), key).not.toBe('');
    }
  });

  it('uses the same placeholders in both languages and in every plural form', () => {
    for (const key of Object.keys(zhCN) as (keyof typeof zhCN)[]) {
      expect(placeholders(enUS[key]), key).toEqual(placeholders(zhCN[key]));
    }
    for (const locale of ['zh-CN', 'en-US'] as const) {
      for (const [key, forms] of Object.entries(plurals[locale])) {
        for (const text of Object.values(forms))
          expect(placeholders(text), key).toEqual(placeholders(zhCN[key as keyof typeof zhCN]));
      }
    }
  });

  it('names each language in itself', () => {
    for (const table of [zhCN, enUS]) {
      expect(table['language.zh']).toBe('简体中文');
      expect(table['language.en']).toBe('English');
    }
  });

  it('has both texts for every error code', () => {
    const codes = [
      'NO_MEDIA_FILES',
      'MIXED_MEDIA_TYPES',
      'CANCELLED',
      'ENGINE_UNAVAILABLE',
      'INVALID_OPTIONS',
      'INVALID_PROCESSING_MODE',
      'INVALID_SPLIT_DURATION',
      'SPLIT_DURATION_TOO_LONG',
      'SPLIT_SIZE_TOO_SMALL',
      'SOURCE_BELOW_SIZE_LIMIT',
      'MERGE_REQUIRES_TWO_FILES',
      'NO_SILENCE_FOUND',
      'SILENCE_FAST_VIDEO_UNSUPPORTED',
      'PLAN_EXPIRED',
      'NOT_A_DIRECTORY',
      'FAST_SPLIT_TIMING_UNSUPPORTED',
      'OUTPUT_FAILED',
      'PROCESSING_FAILED',
      'TASK_BUSY',
      'UNSUPPORTED_MEDIA',
      'INPUT_UNREADABLE',
      'INTERNAL_ERROR',
      'OUTPUT_DIRECTORY_MISSING',
      'UNKNOWN',
      'INPUT_TRUNCATED',
      'OUTPUT_SIZE_EXCEEDED',
      'VALIDATION_FAILED',
      'MERGE_INCOMPATIBLE',
      'NO_CHAPTERS',
      'EXACT_UNSUPPORTED',
    ];
    // A code's variants sit under error.CODE.VARIANT.field.
    const variants = [
      ['PLAN_EXPIRED', 'sourceChanged'],
      ['INTERNAL_ERROR', 'probe'],
      ['MERGE_INCOMPATIBLE', 'general'],
    ];
    const errorKeys = Object.keys(zhCN)
      .filter((key) => key.startsWith('error.'))
      .sort();
    expect(errorKeys).toEqual(
      [
        ...codes.flatMap((c) => [`error.${c}.message`, `error.${c}.suggestion`]),
        ...variants.flatMap(([c, v]) => [`error.${c}.${v}.message`, `error.${c}.${v}.suggestion`]),
      ].sort(),
    );
  });

  it.each([
    ['nav.split', '拆分', 'Split'],
    ['plan.output', '输出：{path}', 'Output: {path}'],
    ['status.analyzingSilence', '正在分析静音位置…', 'Analyzing silence…'],
    ['merge.summary', '{count} 个文件 · 总时长 {duration}', '{count} files · Total duration {duration}'],
    [
      'error.MIXED_MEDIA_TYPES.suggestion',
      '请只选择视频文件，或只选择音频文件。',
      'Choose only video files or only audio files.',
    ],
  ])('%s reads exactly as written', (key, zh, en) => {
    expect(zhCN[key as keyof typeof zhCN]).toBe(zh);
    expect(enUS[key as keyof typeof enUS]).toBe(en);
  });
});

describe('t', () => {
  it.each([
    ['zh-CN', 'media.channels', undefined, '{count} 声道'],
    ['zh-CN', 'media.channels', { count: 2 }, '2 声道'],
    ['en-US', 'media.channels', { count: 6 }, '6 channels'],
    ['en-US', 'plan.output', { path: '/a/{count}/b' }, 'Output: /a/{count}/b'],
    ['en-US', 'merge.summary', { count: 3 }, '3 files · Total duration {duration}'],
    ['en-US', 'merge.summary', { count: 0, duration: '1:05' }, '0 files · Total duration 1:05'],
    ['zh-CN', 'toast.generated', { count: null }, '已生成 {count} 个文件'],
    ['zh-CN', 'action.remove', { name: 'a $& b.mp4' }, '移除 a $& b.mp4'],
    ['zh-CN', 'no.such.key', { count: 1 }, 'no.such.key'],
    ['en-US', 'nav.merge', undefined, 'Merge'],
    // Plural forms follow the count; Chinese has one form for every count.
    ['en-US', 'toast.generated', { count: 1 }, 'Generated 1 file'],
    ['en-US', 'toast.generated', { count: 0 }, 'Generated 0 files'],
    ['en-US', 'toast.generated', { count: 2 }, 'Generated 2 files'],
    ['en-US', 'media.channels', { count: 1 }, '1 channel'],
    ['en-US', 'plan.estimatedFiles', { count: 1 }, 'Estimated output: 1 file'],
    ['en-US', 'plan.detectedCutPoints', { count: 1 }, 'Detected 1 silence cut point'],
    ['en-US', 'merge.summary', { count: 1, duration: '0:05' }, '1 file · Total duration 0:05'],
    ['en-US', 'toast.generated', { count: '1' }, 'Generated 1 files'],
    ['en-US', 'toast.generated', undefined, 'Generated {count} files'],
    ['zh-CN', 'toast.generated', { count: 1 }, '已生成 1 个文件'],
  ] as const)('%s %s %j gives %s', (locale, key, params, expected) => {
    expect(translate(locale, key, params as Record<string, string | number | null> | undefined)).toBe(expected);
  });
});

describe('system locale', () => {
  it.each([
    ['zh-CN', 'zh-CN'],
    ['zh-TW', 'zh-CN'],
    ['ZH-hk', 'zh-CN'],
    ['zh', 'zh-CN'],
    ['en-GB', 'en-US'],
    ['de-DE', 'en-US'],
    ['fr-FR', 'en-US'],
    [null, 'zh-CN'],
    ['', 'zh-CN'],
  ])('%j gives %s', (tag, expected) => {
    expect(systemLocale(tag)).toBe(expected);
  });
});

describe('settings normalisation', () => {
  it.each([
    [{}, { version: 1, locale: null, outputDirectory: null }],
    [null, { version: 1, locale: null, outputDirectory: null }],
    ['text', { version: 1, locale: null, outputDirectory: null }],
    [
      { version: 2, locale: 'en-US', outputDirectory: '/out' },
      { version: 1, locale: 'en-US', outputDirectory: '/out' },
    ],
    [{ locale: 'fr-FR' }, { version: 1, locale: null, outputDirectory: null }],
    [{ locale: 'zh-cn' }, { version: 1, locale: null, outputDirectory: null }],
    [{ outputDirectory: '   ' }, { version: 1, locale: null, outputDirectory: null }],
    [{ outputDirectory: '  /a b ' }, { version: 1, locale: null, outputDirectory: '  /a b ' }],
    [{ outputDirectory: 5 }, { version: 1, locale: null, outputDirectory: null }],
    [
      { locale: 'zh-CN', extra: true },
      { version: 1, locale: 'zh-CN', outputDirectory: null },
    ],
  ])('%j becomes %j', (input, expected) => {
    expect(normalizeSettings(input)).toStrictEqual(expected);
  });
});
