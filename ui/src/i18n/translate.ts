// Catalogue look-up, placeholder filling and the choice of the interface language.
import { catalogues, plurals, type Locale } from './catalog';

export type TranslateParams = Record<string, string | number | null | undefined>;
export type Translate = (key: string, params?: TranslateParams) => string;

export const LOCALES: readonly Locale[] = ['zh-CN', 'en-US'];

const own = <T>(table: Readonly<Record<string, T>>, key: string): T | undefined =>
  Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;

const englishPlural = new Intl.PluralRules('en-US');

/** The plural form of a key's text for a count, when the language has forms for it. */
function pluralText(locale: Locale, key: string, count: number): string | undefined {
  const forms = own(plurals[locale] ?? {}, key);
  if (!forms) return undefined;
  // Only English has more than one form; Chinese texts are the same for every count.
  const category = locale === 'en-US' ? englishPlural.select(count) : 'other';
  return category === 'one' && forms.one !== undefined ? forms.one : forms.other;
}

/**
 * The text for a key in the locale, else in English, else undefined. With a
 * numeric count the plural form for that count is chosen.
 */
export function lookup(locale: Locale, key: string, count?: number): string | undefined {
  for (const loc of [locale, 'en-US'] as const) {
    const table = catalogues[loc];
    if (!table || own(table, key) === undefined) continue;
    if (typeof count === 'number' && Number.isFinite(count)) return pluralText(loc, key, count) ?? table[key];
    return table[key];
  }
  return undefined;
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

export function fill(text: string, params?: TranslateParams): string {
  if (!params) return text;
  return text.replace(PLACEHOLDER, (whole, name: string) => {
    const value = Object.prototype.hasOwnProperty.call(params, name) ? params[name] : undefined;
    return value === undefined || value === null ? whole : String(value);
  });
}

/** `t`: the text for a key, its plural form picked by params.count, placeholders filled. */
export function translate(locale: Locale, key: string, params?: TranslateParams): string {
  const count = params?.count;
  return fill(lookup(locale, key, typeof count === 'number' ? count : undefined) ?? key, params);
}

export function isLocale(value: unknown): value is Locale {
  return value === 'zh-CN' || value === 'en-US';
}

/** Chinese for a Chinese system language, English for any other, Chinese when unknown. */
export function systemLocale(tag: string | null | undefined): Locale {
  if (typeof tag !== 'string' || tag.trim() === '') return 'zh-CN';
  return tag.trim().toLowerCase().startsWith('zh') ? 'zh-CN' : 'en-US';
}
