// Message catalogue of the interface, one table per language with the same
// keys. The texts live in i18n/messages.json at the top of the repository;
// messages.generated.ts is written from it before every build, test run and
// development server start (see vite.config.ts).
import * as generated from './messages.generated';

export const zhCN = generated.zhCN;

export type MessageKey = keyof typeof zhCN;

export const enUS: Record<MessageKey, string> = generated.enUS;

export type Locale = 'zh-CN' | 'en-US';

export const catalogues: Record<Locale, Readonly<Record<string, string>>> = {
  'zh-CN': zhCN,
  'en-US': enUS,
};

/** ICU-like plural forms of the keys that have them; Chinese has a single form. */
export interface PluralForms {
  readonly one?: string;
  readonly other: string;
}

export const plurals: Record<Locale, Readonly<Record<string, PluralForms>>> = generated.plurals;
