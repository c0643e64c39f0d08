// The silent background update at start: check, install, restart; only log lines show it.
import { checkForUpdate, installUpdate, isInsideShell, restartApp } from './bridge';
import { logEvent } from './log';

export const UPDATE_CHECK_TIMEOUT_MS = 15000;

let started = false;

function failureDetail(failure: unknown): string {
  if (failure instanceof Error) return failure.stack || failure.message || String(failure);
  if (failure !== null && typeof failure === 'object') {
    const { stack, message } = failure as { stack?: unknown; message?: unknown };
    if (typeof stack === 'string' && stack) return stack;
    if (typeof message === 'string' && message) return message;
  }
  return String(failure);
}

function withTimeout<T>(work: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`update check timed out after ${ms} ms`)), ms);
    work.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (failure: unknown) => {
        clearTimeout(timer);
        reject(failure);
      },
    );
  });
}

async function runUpdate(): Promise<void> {
  logEvent('debug', 'update_check_started');
  try {
    const update = await withTimeout(checkForUpdate(UPDATE_CHECK_TIMEOUT_MS), UPDATE_CHECK_TIMEOUT_MS);
    if (!update) {
      logEvent('debug', 'update_not_available');
      return;
    }
    const version = String(update.version);
    logEvent('info', 'update_available', [['version', version]]);
    await installUpdate();
    logEvent('info', 'update_installed', [['version', version]]);
    await restartApp();
  } catch (failure) {
    logEvent('error', 'update_failed', [['detail', failureDetail(failure)]]);
  }
}

/** Starts the update once per page load, inside the shell only. Answers the run, if one started. */
export function startBackgroundUpdate(): Promise<void> | null {
  if (started || !isInsideShell()) return null;
  started = true;
  return runUpdate();
}
