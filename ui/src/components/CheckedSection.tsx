import { formatSize } from '../format';
import { useI18n } from '../i18n/I18nProvider';
import type { Locale } from '../i18n/catalog';
import type { Translate } from '../i18n/translate';
import type { ValidationCheck, ValidationReport } from '../types';

/** Check names and the catalogue key that says each in plain words. */
const CHECK_KEYS: Record<string, string> = {
  output_count: 'checked.outputCount',
  duration_total: 'checked.durationTotal',
  frame_total: 'checked.frameTotal',
  probe: 'checked.probe',
  size_limit: 'checked.sizeLimit',
  av_drift: 'checked.avDrift',
  boundary: 'checked.boundary',
  frames: 'checked.frames',
  duration: 'checked.duration',
  decode_start: 'checked.decodeStart',
  decode_end: 'checked.decodeEnd',
};

const SECOND_FIELDS = new Set(['duration_total', 'av_drift', 'boundary', 'duration', 'decode_start', 'decode_end']);

function numberText(value: number, locale: Locale, digits: number): string {
  return new Intl.NumberFormat(locale, { maximumFractionDigits: digits }).format(value);
}

/** A measured value in the words of its check: seconds, bytes, frames or a kind. */
function valueText(check: string, field: string, value: unknown, locale: Locale, t: Translate): string {
  if (value === null || value === undefined) return t('merge.value.none');
  if (typeof value === 'string') {
    if (check === 'probe') {
      const key = `merge.streamKind.${value}`;
      return t(key) === key ? value : t(key);
    }
    // "9..=10": a range of counts.
    return value.replace('..=', '–');
  }
  if (typeof value !== 'number' || !Number.isFinite(value)) return String(value);
  if (check === 'size_limit') return formatSize(value, locale);
  if (SECOND_FIELDS.has(check) || field === 'tolerance') return numberText(value, locale, 3);
  return numberText(value, locale, 0);
}

/** One check as a sentence with its measured values. */
export function checkText(c: ValidationCheck, locale: Locale, t: Translate): string {
  const params: Record<string, string> = {};
  for (const field of ['expected', 'actual', 'tolerance', 'limit', 'start', 'seconds'] as const) {
    if (field in c) params[field] = valueText(c.check, field, c[field], locale, t);
  }
  const key = CHECK_KEYS[c.check];
  if (!key) return t('checked.other', { check: c.check, actual: params.actual ?? '' });
  return t(key, params);
}

function CheckList({ checks }: { checks: ValidationCheck[] }) {
  const { t, locale } = useI18n();
  return (
    <ul className="checked__list">
      {checks.map((c, i) => (
        <li
          key={`${c.check}-${i}`}
          className={`checked__item${c.passed ? '' : ' is-failed'}`}
          data-testid="checked-item"
        >
          <span className="checked__mark" aria-hidden="true">
            {c.passed ? '✓' : '✗'}
          </span>
          <span>
            <span className="visually-hidden">{t(c.passed ? 'checked.passed' : 'checked.failed')}: </span>
            {checkText(c, locale, t)}
          </span>
        </li>
      ))}
    </ul>
  );
}

/**
 * "What was checked": the validation of a completed task, per output and for
 * the whole task, closed until the user opens it.
 */
export function CheckedSection({ report }: { report: ValidationReport }) {
  const { t, locale } = useI18n();
  const checks = Array.isArray(report.checks) ? report.checks : [];
  const outputs = Array.isArray(report.outputs) ? report.outputs : [];
  const total = checks.length + outputs.reduce((sum, o) => sum + (Array.isArray(o.checks) ? o.checks.length : 0), 0);
  const passed = checks.every((c) => c.passed) && outputs.every((o) => (o.checks ?? []).every((c) => c.passed));
  return (
    <details className="checked" data-testid="task-checked">
      <summary className="checked__summary">
        {t('checked.title')}
        {passed && <span className="checked__count">{t('checked.summary', { count: total })}</span>}
      </summary>
      {typeof report.attempts === 'number' && (
        <p className="checked__group" data-testid="checked-attempts">
          {t('checked.attempts', { count: report.attempts })}
        </p>
      )}
      {checks.length > 0 && (
        <section className="checked__group">
          <h3 className="checked__heading">{t('checked.whole')}</h3>
          <CheckList checks={checks} />
        </section>
      )}
      {outputs.map((o) => (
        <section className="checked__group" key={o.name} data-testid="checked-output">
          <h3 className="checked__heading">
            {t('checked.outputHeading', {
              name: o.name,
              duration: t('checked.seconds', { value: numberText(o.duration, locale, 2) }),
              size: formatSize(o.size, locale),
            })}
          </h3>
          <CheckList checks={Array.isArray(o.checks) ? o.checks : []} />
        </section>
      ))}
    </details>
  );
}
