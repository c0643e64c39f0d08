// The interface texts the scenarios look for, in both languages, read from
// the repository's one catalogue (i18n/messages.json). They are what the user
// reads, so a scenario that finds them proves the right view, toast or button
// is on screen.

import { readFileSync } from 'node:fs';

const source = JSON.parse(readFileSync(new URL('../../i18n/messages.json', import.meta.url), 'utf8'));

function tableFor(locale) {
  const table = {};
  for (const [key, texts] of Object.entries(source.messages)) table[key] = texts[locale];
  for (const [code, texts] of Object.entries(source.errors)) {
    table[`error.${code}.message`] = texts[locale].message;
    table[`error.${code}.suggestion`] = texts[locale].suggestion;
    // A variant's texts over the code's own: error.CODE.VARIANT.field.
    for (const [name, variant] of Object.entries(texts.variants ?? {})) {
      for (const field of ['message', 'suggestion']) {
        table[`error.${code}.${name}.${field}`] = variant[locale][field] ?? texts[locale][field];
      }
    }
  }
  return table;
}

export const catalogues = Object.fromEntries(source.locales.map((locale) => [locale, tableFor(locale)]));

const pluralRules = Object.fromEntries(source.locales.map((locale) => [locale, new Intl.PluralRules(locale)]));

export function translator(locale) {
  const table = catalogues[locale];
  if (!table) throw new Error(`no catalogue for ${locale}`);
  return (key, params = {}) => {
    let text = table[key];
    if (text === undefined) throw new Error(`the suite has no text for ${key}`);
    // Plural forms: {one, other} in English, a single text in Chinese.
    if (typeof text === 'object') {
      const form = typeof params.count === 'number' ? pluralRules[locale].select(params.count) : 'other';
      text = text[form] ?? text.other;
    }
    return text.replace(/\{(\w+)\}/g, (m, name) => (params[name] === undefined ? m : String(params[name])));
  };
}
