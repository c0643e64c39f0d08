// Number, size and duration texts shared by every view.
import type { Locale } from './i18n/catalog';

const numberFormats = new Map<string, Intl.NumberFormat>();

export function formatNumber(value: number, locale: Locale): string {
  let format = numberFormats.get(locale);
  if (!format) {
    format = new Intl.NumberFormat(locale, { maximumFractionDigits: 1, minimumFractionDigits: 0 });
    numberFormats.set(locale, format);
  }
  return format.format(value);
}

const KIB = 1024;
const MIB = 1024 * 1024;
const GIB = 1024 * 1024 * 1024;

/**
 * A byte count in binary units, labelled as such (KiB, MiB, GiB): the window
 * measures sizes, and sends size limits, in powers of 1024.
 */
export function formatSize(bytes: number, locale: Locale): string {
  if (bytes < MIB) return `${formatNumber(bytes / KIB, locale)} KiB`;
  if (bytes < GIB) return `${formatNumber(bytes / MIB, locale)} MiB`;
  return `${formatNumber(bytes / GIB, locale)} GiB`;
}

const two = (n: number) => String(n).padStart(2, '0');

export function formatDuration(seconds: number): string {
  const value = Number.isFinite(seconds) ? seconds : 0;
  const s = Math.max(0, Math.floor(value + 0.5));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const r = s % 60;
  return h > 0 ? `${h}:${two(m)}:${two(r)}` : `${m}:${two(r)}`;
}
