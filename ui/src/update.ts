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

/**
 * What the frame tells the update about the window: whether a restart now
 * would lose nothing (no list, no result on screen, no planning, import or
 * dialog under way), and a way to hear of every change of that.
 */
export interface IdleWatch {
  isIdle(): boolean;
  subscribe(listener: () => void): () => void;
}

const ALWAYS_IDLE: IdleWatch = { isIdle: () => true, subscribe: () => () => {} };

/**
 * Restarts once the window is idle. An installed update that never finds the
 * window idle is applied at the next start, since the program on disk is
 * already the new one.
 */
function restartWhenIdle(idle: IdleWatch, version: string): Promise<void> {
  return new Promise<void>((resolve) => {
    let done = false;
    let stop: () => void = () => {};
    const attempt = () => {
      if (done || !idle.isIdle()) return;
      done = true;
      stop();
      restartApp().then(
        () => resolve(),
        (failure: unknown) => {
          logEvent('error', 'update_failed', [['detail', failureDetail(failure)]]);
          resolve();
        },
      );
    };
    if (!idle.isIdle()) logEvent('info', 'update_restart_deferred', [['version', version]]);
    stop = idle.subscribe(attempt);
    attempt();
  });
}

async function runUpdate(idle: IdleWatch): Promise<void> {
  logEvent('debug', 'update_check_started');
  let version: string;
  try {
    const update = await withTimeout(checkForUpdate(UPDATE_CHECK_TIMEOUT_MS), UPDATE_CHECK_TIMEOUT_MS);
    if (!update) {
      logEvent('debug', 'update_not_available');
      return;
    }
    version = String(update.version);
    logEvent('info', 'update_available', [['version', version]]);
    await installUpdate();
    logEvent('info', 'update_installed', [['version', version]]);
  } catch (failure) {
    logEvent('error', 'update_failed', [['detail', failureDetail(failure)]]);
    return;
  }
  await restartWhenIdle(idle, version);
}

/** Starts the update once per page load, inside the shell only. Answers the run, if one started. */
export function startBackgroundUpdate(idle: IdleWatch = ALWAYS_IDLE): Promise<void> | null {
  if (started || !isInsideShell()) return null;
  started = true;
  return runUpdate(idle);
}
