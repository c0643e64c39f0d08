// Error records as commands reject with them, and how the window shows them.
import { lookup, type Translate } from './i18n/translate';
import type { Locale } from './i18n/catalog';

export interface AppError {
  code: string;
  message: string;
  suggestion: string;
  detail: string;
}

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

/** The texts the user reads for an error record: the catalogue's when it knows the code. */
export function displayError(error: AppError, locale: Locale): DisplayedError {
  const code = typeof error.code === 'string' ? error.code : '';
  return {
    message: lookup(locale, `error.${code}.message`) ?? String(error.message ?? ''),
    suggestion: lookup(locale, `error.${code}.suggestion`) ?? String(error.suggestion ?? ''),
  };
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
