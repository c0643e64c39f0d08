// A split plan in the plan card's words: how many parts of what length, how
// much exact mode re-encodes, how many cuts sit in a pause.

import { formatNumber } from '../format';
import type { Locale } from '../i18n/catalog';
import type { Translate } from '../i18n/translate';
import type { CutPrediction, Plan } from '../types';

/** Part lengths within a millisecond read as the same length. */
const SAME = 0.001;

/** The prediction as the plan card says it: "10 parts, 8.3 to 12.1 s each (cuts at key frames)". */
export function predictionText(
  prediction: CutPrediction,
  t: Translate,
  locale: Locale,
  reencodedSeconds?: number,
): string {
  const lengths = prediction.parts.filter((n) => Number.isFinite(n));
  const min = lengths.length ? Math.min(...lengths) : 0;
  const max = lengths.length ? Math.max(...lengths) : 0;
  const n = (value: number) => formatNumber(value, locale);
  const count = prediction.parts.length;
  if (prediction.basis === 'exact' && typeof reencodedSeconds === 'number' && Number.isFinite(reencodedSeconds)) {
    const reencoded = n(reencodedSeconds);
    if (max - min < SAME) return t('plan.exact.same', { count, length: n(max), reencoded });
    const head = lengths.slice(0, -1);
    const last = lengths[lengths.length - 1];
    const headMin = Math.min(...head);
    const headMax = Math.max(...head);
    if (head.length > 0 && headMax - headMin < SAME && last < headMax) {
      return t('plan.exact.sameLast', { count, length: n(headMax), last: n(last), reencoded });
    }
    return t('plan.exact.range', { count, min: n(min), max: n(max), reencoded });
  }
  return t(`plan.prediction.${prediction.basis}`, { count, min: n(min), max: n(max) });
}

/** "7 of 9 cuts sit in a pause", for a plan that cuts at pauses; null otherwise. */
export function pausesText(plan: Plan, t: Translate): string | null {
  const inPause = plan.prediction?.inPause;
  const cuts = inPause?.length ?? plan.cutPoints?.length ?? 0;
  if (typeof plan.pausesFound !== 'number' || cuts === 0) return null;
  return t('plan.pauses', { count: plan.pausesFound, cuts });
}
