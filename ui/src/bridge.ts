// The one door between the page and the desktop shell.
//
// The shell injects `window.__TOVALIN__` before any script of the page runs.
// Everything the interface asks of the shell (commands, events, dialogs, log
// lines, updates, restart) goes through this module; no other module reads
// window globals.

export type Unlisten = () => void;

export interface ShellApi {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Unlisten | Promise<Unlisten> | unknown;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple: boolean;
  directory: boolean;
  filters?: DialogFilter[];
  /** The dialog window's title. */
  title?: string;
  /** The folder the dialog opens at. */
  defaultPath?: string;
}

let dialogsOpen = 0;

/** True while a native dialog opened by the page is showing. */
export function isDialogOpen(): boolean {
  return dialogsOpen > 0;
}

export type LogLevel = 'debug' | 'info' | 'warn' | 'error';

export interface DropPosition {
  x: number;
  y: number;
}

export interface DragDropHandlers {
  enter(paths: string[]): void;
  over(): void;
  drop(paths: string[]): void;
  leave(): void;
}

export interface UpdateInfo {
  version: string;
  [key: string]: unknown;
}

export const TASK_UPDATED_EVENT = 'task://updated';

interface ShellWindow {
  __TOVALIN__?: ShellApi;
  /** The development preview's stand-in, which wins even inside the shell's window. */
  __TOVALIN_PREVIEW__?: ShellApi;
}

function shell(): ShellApi | undefined {
  if (typeof window === 'undefined') return undefined;
  const own = window as unknown as ShellWindow;
  const api = (import.meta.env.DEV && own.__TOVALIN_PREVIEW__) || own.__TOVALIN__;
  return api && typeof api.invoke === 'function' ? api : undefined;
}

/** True exactly when the page runs inside the desktop shell. */
export function isInsideShell(): boolean {
  return shell() !== undefined;
}

/** Calls a named command of the shell; rejects with the command's error value. */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const api = shell();
  if (!api) {
    return Promise.reject(new Error(`"${command}" is only available inside the Tovalin window`));
  }
  try {
    return Promise.resolve(api.invoke(command, args)) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

/**
 * Subscribes to a shell event. The shell may answer the subscription with an
 * unsubscribe function or with a promise of one; either way the caller gets a
 * plain function that is safe to call at any time, even before the promise
 * settles.
 */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Unlisten {
  const api = shell();
  if (!api) return () => {};
  let stopped = false;
  let release: Unlisten | undefined;
  const guarded = (payload: unknown) => {
    if (!stopped) handler(payload as T);
  };
  const adopt = (value: unknown) => {
    if (typeof value !== 'function') return;
    if (stopped) (value as Unlisten)();
    else release = value as Unlisten;
  };
  try {
    const answer = api.listen(event, guarded);
    if (answer && typeof (answer as Promise<unknown>).then === 'function') {
      (answer as Promise<unknown>).then(adopt, () => {});
    } else {
      adopt(answer);
    }
  } catch {
    // A shell that cannot subscribe delivers nothing; the guard keeps it quiet.
  }
  return () => {
    if (stopped) return;
    stopped = true;
    if (release) {
      const fn = release;
      release = undefined;
      try {
        fn();
      } catch {
        // Nothing left to release.
      }
    }
  };
}

/** The native open dialog: null when cancelled, otherwise one path or several. */
export async function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  const args: Record<string, unknown> = {
    multiple: options.multiple,
    directory: options.directory,
    filters: options.filters ?? [],
  };
  if (options.title) args.title = options.title;
  if (options.defaultPath) args.defaultPath = options.defaultPath;
  dialogsOpen += 1;
  let answer: unknown;
  try {
    answer = await invoke<unknown>('plugin:dialog|open', args);
  } finally {
    dialogsOpen -= 1;
  }
  if (typeof answer === 'string') return answer;
  if (Array.isArray(answer)) return answer.filter((p): p is string => typeof p === 'string');
  return null;
}

function pathsOf(payload: unknown): string[] {
  const paths = (payload as { paths?: unknown } | null)?.paths;
  return Array.isArray(paths) ? paths.filter((p): p is string => typeof p === 'string') : [];
}

/** Subscribes to the web view's drag-and-drop events; returns one release function. */
export function listenDragDrop(handlers: DragDropHandlers): Unlisten {
  const releases = [
    listen('tovalin://drag-enter', (p) => handlers.enter(pathsOf(p))),
    listen('tovalin://drag-over', () => handlers.over()),
    listen('tovalin://drag-drop', (p) => handlers.drop(pathsOf(p))),
    listen('tovalin://drag-leave', () => handlers.leave()),
  ];
  return () => releases.forEach((release) => release());
}

/**
 * Files the program was asked to open (named at start, or by a later start
 * while this window was open): each batch goes to the handler once.
 */
export function listenOpenFiles(handler: (paths: string[]) => void): Unlisten {
  const release = listen('tovalin://open-files', (p) => {
    const paths = pathsOf(p);
    if (paths.length > 0) handler(paths);
  });
  if (isInsideShell()) {
    // The files named before the page listened wait in the shell.
    invoke<unknown>('plugin:open|pending').then(
      (answer) => {
        const paths = Array.isArray(answer) ? answer.filter((x): x is string => typeof x === 'string') : [];
        if (paths.length > 0) handler(paths);
      },
      () => undefined,
    );
  }
  return release;
}

/**
 * The bytes behind one of the program's own URLs (a timeline's waveform
 * peaks); rejects on a failed request and when `signal` aborts it.
 */
export async function fetchBytes(url: string, signal?: AbortSignal): Promise<ArrayBuffer> {
  const response = await fetch(url, { signal });
  if (!response.ok) throw new Error(`${url}: HTTP ${response.status}`);
  return response.arrayBuffer();
}

/** Hands one log line to the shell's logging facility. */
export function writeLogLine(level: LogLevel, message: string): Promise<unknown> {
  return invoke('plugin:log|log', { level, message });
}

/** Writes a line to the web view's console at the given level. */
export function consoleLine(level: LogLevel, ...parts: unknown[]): void {
  const target = globalThis.console;
  if (!target) return;
  const fn = target[level] ?? target.log;
  fn.apply(target, parts);
}

export async function checkForUpdate(timeoutMs: number): Promise<UpdateInfo | null> {
  const answer = await invoke<unknown>('plugin:updater|check', { timeout: timeoutMs });
  if (answer && typeof answer === 'object' && 'version' in answer) {
    return answer as UpdateInfo;
  }
  return null;
}

export function installUpdate(): Promise<unknown> {
  return invoke('plugin:updater|install', {});
}

export function restartApp(): Promise<unknown> {
  return invoke('plugin:process|restart', {});
}

/** The web view's preferred language tag, or null when it cannot be read. */
export function preferredLanguage(): string | null {
  try {
    const nav = typeof navigator === 'undefined' ? undefined : navigator;
    const tag = nav?.language ?? nav?.languages?.[0];
    return typeof tag === 'string' && tag.length > 0 ? tag : null;
  } catch {
    return null;
  }
}

/** A settings answer as the shell hands it to the page with the page itself. */
export type InitialSettings = { ok: true; value: unknown } | { ok: false; error: unknown };

/**
 * The stored settings the shell read before loading the page (the answer
 * get_settings would give), so that the first render is already in the stored
 * language; undefined outside the shell or when the shell did not send them.
 */
export function initialSettings(): InitialSettings | undefined {
  const initial = (shell() as { initial?: { settings?: unknown } } | undefined)?.initial;
  const settings = initial?.settings as { ok?: unknown; value?: unknown; error?: unknown } | undefined;
  if (!settings || typeof settings !== 'object' || typeof settings.ok !== 'boolean') return undefined;
  return settings.ok ? { ok: true, value: settings.value } : { ok: false, error: settings.error };
}

/** The page's moments up to its first drawn frame (milliseconds from performance.timeOrigin). */
export interface FirstPaintReport {
  locale: string;
  timeOrigin: number;
  responseEnd?: number;
  scriptStart?: number;
  domContentLoaded?: number;
  firstCommit?: number;
  /** The start of the frame that draws the first render (requestAnimationFrame's time). */
  frameStart?: number;
  firstPaint: number;
}

/** Tells the shell that the interface's first frame is drawn; nothing outside the shell. */
export function reportFirstPaint(report: FirstPaintReport): void {
  if (!isInsideShell()) return;
  invoke('plugin:window|first_paint', { ...report }).catch(() => undefined);
}
