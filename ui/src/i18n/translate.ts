// Catalogue look-up, placeholder filling and the choice of the interface language.
import { catalogues, type Locale } from './catalog';

export type TranslateParams = Record<string, string | number | null | undefined>;
export type Translate = (key: string, params?: TranslateParams) => string;

export const LOCALES: readonly Locale[] = ['zh-CN', 'en-US'];

const own = (table: Readonly<Record<string, string>>, key: string) =>
  Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;

/** The text for a key in the locale, else in English, else undefined. */
export function lookup(locale: Locale, key: string): string | undefined {
  return own(catalogues[locale] ?? {}, key) ?? own(catalogues['en-US'], key);
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

export function fill(text: string, params?: TranslateParams): string {
  if (!params) return text;
  return text.replace(PLACEHOLDER, (whole, name: string) => {
    const value = Object.prototype.hasOwnProperty.call(params, name) ? params[name] : undefined;
    return value === undefined || value === null ? whole : String(value);
  });
}

export function translate(locale: Locale, key: string, params?: TranslateParams): string {
  return fill(lookup(locale, key) ?? key, params);
}

export function isLocale(value: unknown): value is Locale {
  return value === 'zh-CN' || value === 'en-US';
}

/** Chinese for a Chinese system language, English for any other, Chinese when unknown. */
export function systemLocale(tag: string | null | undefined): Locale {
  if (typeof tag !== 'string' || tag.trim() === '') return 'zh-CN';
  return tag.trim().toLowerCase().startsWith('zh') ? 'zh-CN' : 'en-US';
}
