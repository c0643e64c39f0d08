// Error records as commands reject with them, and how the window shows them.
import { fill, lookup, translate, type Translate, type TranslateParams } from './i18n/translate';
import { asComparison, differencesText } from './mergeTexts';
import { catalogues, type Locale } from './i18n/catalog';
import type { AppError } from './types';

function describe(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value instanceof Error) return value.message || String(value);
  try {
    const json = JSON.stringify(value);
    if (typeof json === 'string') return json;
  } catch {
    // Fall through to the plain conversion.
  }
  return String(value);
}

/** Turns whatever a command rejected with, or whatever was thrown, into an error record. */
export function normalizeError(value: unknown): AppError {
  if (value !== null && typeof value === 'object' && 'message' in value && !(value instanceof Error)) {
    return value as AppError;
  }
  return {
    code: 'INTERNAL_ERROR',
    message: '操作失败',
    suggestion: '请重试。',
    detail: describe(value),
  };
}

export interface DisplayedError {
  message: string;
  suggestion: string;
}

/** The variants a code's texts have in the catalogue (not its general text, which stands in for missing details). */
function variantNames(code: string): string[] {
  const prefix = `error.${code}.`;
  const names: string[] = [];
  for (const key of Object.keys(catalogues['zh-CN'])) {
    if (!key.startsWith(prefix) || !key.endsWith('.message')) continue;
    const name = key.slice(prefix.length, -'.message'.length);
    if (name !== 'general' && /^[a-z][A-Za-z0-9]*$/.test(name)) names.push(name);
  }
  return names;
}

/**
 * Which of the code's variant texts applies to a record: the one it names, or
 * else the one whose texts it carries (the service fills every record with
 * the Chinese texts of the variant that applies); null for the main texts.
 */
export function variantOf(error: AppError): string | null {
  const code = typeof error.code === 'string' ? error.code : '';
  const names = variantNames(code);
  if (typeof error.variant === 'string' && names.includes(error.variant)) return error.variant;
  const main = {
    message: lookup('zh-CN', `error.${code}.message`),
    suggestion: lookup('zh-CN', `error.${code}.suggestion`),
  };
  for (const name of names) {
    const message = lookup('zh-CN', `error.${code}.${name}.message`);
    const suggestion = lookup('zh-CN', `error.${code}.${name}.suggestion`);
    const differs = message !== main.message || suggestion !== main.suggestion;
    if (differs && message === error.message && suggestion === error.suggestion) return name;
  }
  return null;
}

/**
 * The texts the user reads for an error record: the catalogue's when it knows
 * the code (in the variant that applies), with placeholders filled from the
 * record's details; a message whose details are missing reads the code's
 * general text.
 */
export function displayError(error: AppError, locale: Locale): DisplayedError {
  const code = typeof error.code === 'string' ? error.code : '';
  const variant = variantOf(error);
  const base = variant ? `error.${code}.${variant}` : `error.${code}`;
  let message = lookup(locale, `${base}.message`);
  if (message !== undefined && PLACEHOLDER_TEST.test(message)) {
    const params = errorParams(code, error.details, locale);
    message = params
      ? fill(message, params)
      : (lookup(locale, `error.${code}.general.message`) ?? String(error.message ?? ''));
  }
  return {
    message: message ?? String(error.message ?? ''),
    suggestion: lookup(locale, `${base}.suggestion`) ?? String(error.suggestion ?? ''),
  };
}

const PLACEHOLDER_TEST = /\{[A-Za-z0-9_]+\}/;

/** The placeholders of a code's message, from the record's details. */
function errorParams(code: string, details: unknown, locale: Locale): TranslateParams | null {
  const comparison = asComparison(details);
  if (code !== 'MERGE_INCOMPATIBLE' || !comparison) return null;
  const t: Translate = (key, params) => translate(locale, key, params);
  return { input: comparison.input, name: comparison.name, differences: differencesText(comparison.differences, t) };
}

/** An error record built by the interface itself from the catalogue's texts. */
export function catalogueError(code: string, t: Translate, detail: string): AppError {
  return {
    code,
    message: t(`error.${code}.message`),
    suggestion: t(`error.${code}.suggestion`),
    detail,
  };
}
