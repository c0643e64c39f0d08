// The two workspaces' state records and the selectors the views read them
// through. What a workspace is doing is one phase at a time: reading files,
// planning, starting a task, running one (or a queue of them); the views ask
// the selectors instead of combining flags themselves.

import type {
  AppError,
  MediaFile,
  MergeComparison,
  MergeMode,
  Plan,
  ProcessingMode,
  SplitMethod,
  TaskSnapshot,
} from '../types';

export type WorkspaceId = 'split' | 'merge';

export type Phase =
  /** Nothing under way; a plan or a finished task may be on screen. */
  | { kind: 'idle' }
  /** The imported files are being probed. */
  | { kind: 'loading' }
  /** A plan is being made for Start or for the merge check. */
  | { kind: 'planning' }
  /** start_task has been asked; its first snapshot has not come yet. */
  | { kind: 'starting' }
  /** A task of this workspace: running, or its last snapshot once it ended. */
  | { kind: 'task'; task: TaskSnapshot }
  /** Several files split one after another (the split workspace's queue). */
  | { kind: 'queue'; stage: QueueStage };

/**
 * planning: every file is planned before anything runs; running: one file's
 * task at a time; asking: the current file was cancelled and the user is asked
 * whether the rest should stop too.
 */
export type QueueStage = 'planning' | 'running' | 'asking';

export type QueueStatus =
  'waiting' | 'planning' | 'planned' | 'refused' | 'running' | 'completed' | 'failed' | 'cancelled' | 'skipped';

/** One file of the split queue: its plan or refusal, then its task. */
export interface QueueItem {
  path: string;
  name: string;
  status: QueueStatus;
  plan: Plan | null;
  error: AppError | null;
  task: TaskSnapshot | null;
}

interface Common {
  files: MediaFile[];
  phase: Phase;
  plan: Plan | null;
  error: AppError | null;
}

export interface SplitState extends Common {
  splitMethod: SplitMethod;
  splitSeconds: number;
  splitMaxBytes: number;
  /** On the 1-99 scale the window shows; the request carries it minus 100 (dBFS). */
  silenceThresholdDb: number;
  minimumSilenceSeconds: number;
  processingMode: ProcessingMode;
  /** Time and size splits: move each cut into a nearby pause. */
  atPauses: boolean;
  /** The shortest pause a cut may move into. */
  pauseMinimumSeconds: number;
  chaptersPerPart: number;
  /** Several files: one row per file from the moment Start is pressed; null otherwise. */
  queue: QueueItem[] | null;
}

export interface MergeState extends Common {
  processingMode: MergeMode;
  /** One chapter per input in the merged file. */
  chapterPerInput: boolean;
  /**
   * Each file after the first compared with the first, for the list as it
   * was when compared (`paths`); a fast merge needs every comparison empty.
   */
  comparison: { paths: string[]; inputs: MergeComparison[] } | null;
}

export interface WorkspacesState {
  split: SplitState;
  merge: MergeState;
}

export type AnyWorkspaceState = SplitState | MergeState;

export const MIB = 1024 * 1024;

export const IDLE: Phase = { kind: 'idle' };

export function defaultSplitState(): SplitState {
  return {
    files: [],
    phase: IDLE,
    plan: null,
    error: null,
    splitMethod: 'time',
    splitSeconds: 600,
    splitMaxBytes: 100 * MIB,
    silenceThresholdDb: 60,
    minimumSilenceSeconds: 1,
    processingMode: 'fast',
    atPauses: false,
    pauseMinimumSeconds: 0.3,
    chaptersPerPart: 1,
    queue: null,
  };
}

export function defaultMergeState(): MergeState {
  return {
    files: [],
    phase: IDLE,
    plan: null,
    error: null,
    processingMode: 'fast',
    chapterPerInput: true,
    comparison: null,
  };
}

// Selectors.

/** The workspace's task (running or ended), or null. */
export function taskOf(state: AnyWorkspaceState): TaskSnapshot | null {
  return state.phase.kind === 'task' ? state.phase.task : null;
}

export const isLoading = (state: AnyWorkspaceState) => state.phase.kind === 'loading';
export const isPlanning = (state: AnyWorkspaceState) =>
  state.phase.kind === 'planning' || (state.phase.kind === 'queue' && state.phase.stage === 'planning');

/** A task runs (or a queue works through its files). */
export function isRunning(state: AnyWorkspaceState): boolean {
  if (state.phase.kind === 'queue') return state.phase.stage !== 'planning';
  return taskOf(state)?.state === 'running';
}

/** True while the view must keep its controls disabled. */
export function isLocked(state: AnyWorkspaceState): boolean {
  const kind = state.phase.kind;
  return kind === 'loading' || kind === 'planning' || kind === 'starting' || kind === 'queue' || isRunning(state);
}

/** Nothing is under way: Start may be pressed. */
export const canStart = (state: AnyWorkspaceState) => !isLocked(state);

/** The task card: while a task runs and once it completed. */
export function shownTask(state: AnyWorkspaceState): TaskSnapshot | null {
  const task = taskOf(state);
  return task && (task.state === 'running' || task.state === 'completed') ? task : null;
}

/** The plan card: a plan, and nothing under way or completed in its place. */
export function shownPlan(state: AnyWorkspaceState): Plan | null {
  return state.plan && !isLocked(state) && shownTask(state) === null ? state.plan : null;
}

/** The files are listed and nothing is being read: the workspace's controls show. */
export const hasFiles = (state: AnyWorkspaceState) => state.files.length > 0 && !isLoading(state);

/** Nothing listed, nothing being read: the empty area shows. */
export const isEmpty = (state: AnyWorkspaceState) => state.files.length === 0 && !isLoading(state);

/** The split queue shows instead of one file's card and timeline. */
export const isQueue = (state: SplitState) => state.files.length > 1;

/** Counts of a finished queue, for its summary. */
export function queueSummary(queue: readonly QueueItem[]) {
  const count = (status: QueueStatus) => queue.filter((item) => item.status === status).length;
  return {
    files: queue.length,
    completed: count('completed'),
    refused: count('refused'),
    failed: count('failed'),
    cancelled: count('cancelled') + count('skipped'),
    parts: queue.reduce((sum, item) => sum + (item.status === 'completed' ? (item.task?.outputs?.length ?? 0) : 0), 0),
  };
}

/** The queue has run to its end (nothing waits, plans or runs). */
export function queueFinished(state: SplitState): boolean {
  return (
    state.queue !== null &&
    state.phase.kind !== 'queue' &&
    state.queue.some((item) => item.status !== 'waiting' && item.status !== 'planned')
  );
}
