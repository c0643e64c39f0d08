import { describe, expect, it } from 'vitest';
import { displayError, normalizeError, variantOf } from './errors';
import { formatDuration, formatNumber, formatSize } from './format';

describe('formatDuration', () => {
  it.each([
    [0, '0:00'],
    [0.49, '0:00'],
    [0.5, '0:01'],
    [59.5, '1:00'],
    [65.4, '1:05'],
    [600, '10:00'],
    [3599.4, '59:59'],
    [3599.5, '1:00:00'],
    [3661, '1:01:01'],
    [36000, '10:00:00'],
    [-5, '0:00'],
    [Number.NaN, '0:00'],
  ])('%s s gives %s', (seconds, expected) => {
    expect(formatDuration(seconds)).toBe(expected);
  });
});

describe('formatNumber and formatSize', () => {
  it.each([
    [1234.56, 'zh-CN', '1,234.6'],
    [1234.56, 'en-US', '1,234.6'],
    [29.97, 'en-US', '30'],
    [23.976, 'en-US', '24'],
    [44.1, 'zh-CN', '44.1'],
    [2, 'en-US', '2'],
  ] as const)('formatNumber(%s, %s) is %s', (value, locale, expected) => {
    expect(formatNumber(value, locale)).toBe(expected);
  });

  it.each([
    [0, '0 KiB'],
    [500, '0.5 KiB'],
    [1024, '1 KiB'],
    [1048575, '1,024 KiB'],
    [1048576, '1 MiB'],
    [104857600, '100 MiB'],
    [1073741823, '1,024 MiB'],
    [1073741824, '1 GiB'],
    [1610612736, '1.5 GiB'],
  ])('formatSize(%s) is %s', (bytes, expected) => {
    expect(formatSize(bytes, 'en-US')).toBe(expected);
    expect(formatSize(bytes, 'zh-CN')).toBe(expected);
  });
});

describe('error display', () => {
  const record = { code: 'TASK_BUSY', message: '服务文本', suggestion: '服务建议', detail: 'x' };

  it('keeps an object with a message unchanged', () => {
    expect(normalizeError(record)).toBe(record);
  });

  it.each([
    ['engine gone', 'engine gone'],
    [42, '42'],
    [null, 'null'],
  ])('turns %j into an INTERNAL_ERROR record', (value, detail) => {
    expect(normalizeError(value)).toEqual({
      code: 'INTERNAL_ERROR',
      message: '操作失败',
      suggestion: '请重试。',
      detail,
    });
  });

  it('turns a thrown Error into an INTERNAL_ERROR record with its message as detail', () => {
    expect(normalizeError(new Error('boom'))).toMatchObject({ code: 'INTERNAL_ERROR', detail: 'boom' });
  });

  it.each([
    ['zh-CN', record, '已有任务正在处理', '请等待当前任务完成或先取消它。'],
    ['en-US', record, 'Another task is already processing', 'Wait for it to finish or cancel it first.'],
    ['en-US', { code: 'SOMETHING_NEW', message: '新错误', suggestion: '新建议', detail: '' }, '新错误', '新建议'],
    ['zh-CN', normalizeError('plain text'), '发生内部错误', '请重试；如果问题持续出现，请查看技术详情。'],
  ] as const)('in %s shows the catalogue text when it knows the code', (locale, error, message, suggestion) => {
    expect(displayError(error, locale)).toEqual({ message, suggestion });
  });

  // The service fills a record with the Chinese texts of the variant that
  // applies; a record may also name it. Either way the window shows that
  // variant's texts in its own language.
  const expired = { code: 'PLAN_EXPIRED', message: '任务规划已失效', detail: '' };
  it.each([
    [
      'the main texts',
      { ...expired, suggestion: '请重新规划后再开始处理。' },
      'en-US',
      null,
      'Create the plan again before processing.',
    ],
    [
      'a variant by its texts',
      { ...expired, suggestion: '源文件在静音分析后发生了变化，请重新开始拆分。' },
      'en-US',
      'sourceChanged',
      'The source file changed after the silence analysis; start the split again.',
    ],
    [
      'a variant by name',
      { ...expired, suggestion: 'anything', variant: 'sourceChanged' },
      'zh-CN',
      'sourceChanged',
      '源文件在静音分析后发生了变化，请重新开始拆分。',
    ],
    [
      'an unknown variant name',
      { ...expired, suggestion: 'x', variant: 'nope' },
      'en-US',
      null,
      'Create the plan again before processing.',
    ],
    [
      'a variant that changes the message only',
      {
        code: 'INTERNAL_ERROR',
        message: '读取文件时发生内部错误',
        suggestion: '请重试；如果问题持续出现，请查看技术详情。',
        detail: '',
      },
      'en-US',
      'probe',
      'Try again; if the problem persists, view the technical details.',
    ],
  ] as const)('%s', (_, error, locale, variant, suggestion) => {
    expect(variantOf(error)).toBe(variant);
    expect(displayError(error, locale).suggestion).toBe(suggestion);
  });

  it('a probe variant reads its own message', () => {
    const error = {
      code: 'INTERNAL_ERROR',
      message: '读取文件时发生内部错误',
      suggestion: '请重试；如果问题持续出现，请查看技术详情。',
      detail: '',
    };
    expect(displayError(error, 'en-US').message).toBe('An internal error occurred while reading the file');
  });
});
