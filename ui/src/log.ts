// The log bridge: the interface's own events as one-line records in the application log.
import { consoleLine, isInsideShell, writeLogLine, type LogLevel } from './bridge';

export type LogValues = ReadonlyArray<readonly [string, unknown]> | Readonly<Record<string, unknown>>;

function entries(values?: LogValues): ReadonlyArray<readonly [string, unknown]> {
  if (!values) return [];
  return Array.isArray(values) ? (values as ReadonlyArray<readonly [string, unknown]>) : Object.entries(values);
}

function asJson(value: unknown): string {
  try {
    const text = JSON.stringify(value);
    return text === undefined ? 'null' : text;
  } catch {
    return JSON.stringify(String(value));
  }
}

/** "event=NAME" then " key=VALUE" for each value, every value written as JSON. */
export function formatLogLine(event: string, values?: LogValues): string {
  let line = `event=${event}`;
  for (const [name, value] of entries(values)) line += ` ${name}=${asJson(value)}`;
  return line;
}

/** Writes one record; returns at once and never fails towards the caller. */
export function logEvent(level: LogLevel, event: string, values?: LogValues): void {
  let line: string;
  try {
    line = formatLogLine(event, values);
  } catch {
    return;
  }
  if (!isInsideShell()) {
    consoleLine(level, line);
    return;
  }
  writeLogLine(level, line).catch((failure: unknown) => {
    consoleLine('error', 'Failed to write application log', failure);
  });
}
