// A merge comparison (what makes an input differ from the first file) in the
// catalogue's words: the same keys the service fills its error texts from.
import type { Translate } from './i18n/translate';
import type { MergeComparison, MergeDifference } from './types';

const camel = (parameter: string) => parameter.replace(/_([a-z])/g, (_, c: string) => c.toUpperCase());

const has = (t: Translate, key: string) => t(key) !== key;

/** A value as the user reads it: "none" in words, 1280×720, a stream layout in words. */
function shownValue(parameter: string, value: string, t: Translate): string {
  if (value === 'none') return t('merge.value.none');
  if (parameter === 'width_height') return value.replace(/^(\d+)x(\d+)$/, '$1×$2');
  if (parameter === 'stream_layout') {
    const words = value
      .split(', ')
      .map((word) => (has(t, `merge.streamKind.${word}`) ? t(`merge.streamKind.${word}`) : word));
    return words.join(t('merge.streamKind.separator'));
  }
  return value;
}

function streamLabel(d: MergeDifference, t: Translate): string {
  if (d.stream !== 'video' && d.stream !== 'audio') return '';
  if (typeof d.track === 'number' && d.track > 1) return t(`merge.stream.${d.stream}Track`, { track: d.track });
  return t(`merge.stream.${d.stream}`);
}

/**
 * Differences whose values are fingerprints of binary data (a codec's setup
 * data): the sentence says what differs in words, and the fingerprints go to
 * the detail line.
 */
const IN_WORDS: Record<string, { words: string; detail: string }> = {
  codec_settings: { words: 'merge.difference.codecSettingsWords', detail: 'merge.detail.codecSettings' },
};

/** One difference as a sentence: "1280×720, the first file is 1920×1080". */
export function differenceText(d: MergeDifference, t: Translate): string {
  const words = IN_WORDS[d.parameter];
  if (words) return t(words.words, { stream: streamLabel(d, t) });
  const specific = `merge.difference.${camel(d.parameter)}`;
  const key = has(t, specific) ? specific : 'merge.difference.other';
  return t(key, {
    stream: streamLabel(d, t),
    parameter: d.parameter,
    value: shownValue(d.parameter, String(d.value), t),
    first: shownValue(d.parameter, String(d.first), t),
  });
}

export function differencesText(differences: readonly MergeDifference[], t: Translate): string {
  return differences.map((d) => differenceText(d, t)).join(t('merge.difference.separator'));
}

/** The fingerprints behind the differences said in words ("setup data #4157f295, the first file #db5e05fe"); '' when none. */
export function differencesDetail(differences: readonly MergeDifference[], t: Translate): string {
  return differences
    .filter((d) => IN_WORDS[d.parameter])
    .map((d) => t(IN_WORDS[d.parameter].detail, { stream: streamLabel(d, t), value: d.value, first: d.first }))
    .join(t('merge.difference.separator'));
}

function isDifference(value: unknown): value is MergeDifference {
  if (value === null || typeof value !== 'object') return false;
  const d = value as Record<string, unknown>;
  return typeof d.parameter === 'string' && typeof d.value === 'string' && typeof d.first === 'string';
}

/** A comparison record ({input, name, differences}) from untyped JSON, or null. */
export function asComparison(value: unknown): MergeComparison | null {
  if (value === null || typeof value !== 'object') return null;
  const c = value as Record<string, unknown>;
  if (typeof c.input !== 'number' || typeof c.name !== 'string' || !Array.isArray(c.differences)) return null;
  return { input: c.input, name: c.name, differences: c.differences.filter(isDifference) };
}
