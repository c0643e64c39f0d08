import type { Locale } from '../i18n/catalog';
import { isLocale } from '../i18n/translate';

export interface AppSettings {
  version: 1;
  locale: Locale | null;
  outputDirectory: string | null;
}

export const DEFAULT_SETTINGS: AppSettings = { version: 1, locale: null, outputDirectory: null };

/** Keeps only the known values of a settings record, each in its valid form. */
export function normalizeSettings(value: unknown): AppSettings {
  const record = value !== null && typeof value === 'object' ? (value as Record<string, unknown>) : {};
  const locale = isLocale(record.locale) ? record.locale : null;
  const dir = record.outputDirectory;
  const outputDirectory = typeof dir === 'string' && dir.trim() !== '' ? dir : null;
  return { version: 1, locale, outputDirectory };
}
