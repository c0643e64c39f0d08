// A stand-in for the shell's injected bridge, for tests that run inside the "shell".
import { act } from '@testing-library/react';
import { vi } from 'vitest';
import type { MediaFile, MediaInfo, Plan, TaskSnapshot } from '../types';

export type Handler = (args: Record<string, unknown>) => unknown;

export interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export interface FakeBridge {
  invoke: ReturnType<typeof vi.fn>;
  listen: ReturnType<typeof vi.fn>;
  handlers: Record<string, Handler>;
  calls(command: string): Record<string, unknown>[];
  commands(): string[];
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
}

export const DEFAULT_HANDLERS: Record<string, Handler> = {
  get_settings: () => ({ version: 1, locale: 'zh-CN', outputDirectory: null }),
  save_settings: (args) => args.value,
  'plugin:updater|check': () => null,
  'plugin:log|log': () => null,
};

/**
 * Installs the fake as `window.__TOVALIN__`; answers come from the handlers
 * (throwing rejects). `initial` is what the shell hands the page with it
 * (window.__TOVALIN__.initial); none by default.
 */
export function installFakeBridge(handlers: Record<string, Handler> = {}, initial?: unknown): FakeBridge {
  const all: Record<string, Handler> = { ...DEFAULT_HANDLERS, ...handlers };
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const log: { command: string; args: Record<string, unknown> }[] = [];
  const invoke = vi.fn(async (command: string, args: Record<string, unknown> = {}) => {
    log.push({ command, args });
    const handler = all[command];
    if (!handler) throw `no handler for ${command}`;
    return handler(args);
  });
  const listen = vi.fn((event: string, handler: (payload: unknown) => void) => {
    const set = listeners.get(event) ?? new Set();
    set.add(handler);
    listeners.set(event, set);
    return Promise.resolve(() => set.delete(handler));
  });
  (window as unknown as { __TOVALIN__: unknown }).__TOVALIN__ =
    initial === undefined ? { invoke, listen } : { invoke, listen, initial };
  return {
    invoke,
    listen,
    handlers: all,
    calls: (command) => log.filter((c) => c.command === command).map((c) => c.args),
    commands: () => log.map((c) => c.command),
    emit: (event, payload) =>
      act(() => {
        listeners.get(event)?.forEach((handler) => handler(payload));
      }),
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
  };
}

export function media(path: string, kind: 'video' | 'audio' = 'video', extra: Partial<MediaInfo> = {}): MediaFile {
  const name = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
  return {
    path,
    name,
    kind,
    container: kind === 'video' ? 'mov,mp4,m4a,3gp,3g2,mj2' : 'mp3',
    durationSeconds: 65.4,
    sizeBytes: 104857600,
    video: kind === 'video' ? { codec: 'h264', width: 1920, height: 1080, frameRate: 29.97 } : null,
    audio: { codec: 'aac', sampleRate: 48000, channels: 2, channelLayout: 'stereo' },
    ...extra,
  };
}

/** A probe handler answering from a table of paths; unknown paths fail like the service does. */
export function probeFrom(table: Record<string, MediaInfo>): Handler {
  return (args) => {
    const path = String(args.path);
    const info = table[path];
    if (!info) {
      throw { code: 'INPUT_UNREADABLE', message: '无法读取这个文件', suggestion: '', detail: path };
    }
    const { path: _ignored, ...summary } = info as MediaFile;
    void _ignored;
    return summary;
  };
}

export function plan(extra: Partial<Plan> = {}): Plan {
  return {
    planId: 'plan-1',
    kind: 'splitTime',
    output: '/media/a/trip_parts',
    cutPoints: [],
    estimatedOutputCount: 3,
    ...extra,
  };
}

export function snapshot(extra: Partial<TaskSnapshot> = {}): TaskSnapshot {
  return {
    taskId: 'task-2',
    kind: 'splitTime',
    state: 'running',
    phase: 'processing',
    progress: 0,
    message: '正在拆分文件…',
    outputs: [],
    error: null,
    ...extra,
  };
}

export const appError = (code: string, message = `${code} text`) => ({
  code,
  message,
  suggestion: `${code} suggestion`,
  detail: '',
});
