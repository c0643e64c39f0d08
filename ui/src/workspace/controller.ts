// The controller of the split and the merge workspace: imports, planning,
// task start, snapshot tracking, the split queue, cancellation and the
// open-folder action. The state records and their selectors are in state.ts.
//
// Command answers may arrive in any order. Three guards keep them apart:
// the generation (raised by every edit, import and planning run) discards plan
// answers that were overtaken; the busy flag keeps imports, edits and starts
// from overlapping; the tracked task decides which snapshots belong here.

import type { Call } from '../commands';
import { callSplit } from '../commands';
import { catalogueError, normalizeError } from '../errors';
import type { Translate } from '../i18n/translate';
import { asComparison } from '../mergeTexts';
import type { MediaFile, MergeComparison, MergeMode, Plan, SplitMethod, TaskSnapshot } from '../types';
import { orderPaths } from './paths';
import { hasChapters, mergeRequest, splitRequest } from './requests';
import {
  defaultMergeState,
  defaultSplitState,
  IDLE,
  type AnyWorkspaceState,
  type MergeState,
  type QueueItem,
  type SplitState,
  type WorkspaceId,
  type WorkspacesState,
} from './state';

export * from './state';
export { splitRequest } from './requests';

export type SplitEdit = Partial<
  Pick<
    SplitState,
    | 'files'
    | 'splitMethod'
    | 'splitSeconds'
    | 'splitMaxBytes'
    | 'silenceThresholdDb'
    | 'minimumSilenceSeconds'
    | 'processingMode'
    | 'atPauses'
    | 'pauseMinimumSeconds'
    | 'chaptersPerPart'
  >
>;
export type MergeEdit = Partial<Pick<MergeState, 'files' | 'processingMode' | 'chapterPerInput'>>;
type EditOf<W extends WorkspaceId> = W extends 'split' ? SplitEdit : MergeEdit;
type StateOf<W extends WorkspaceId> = WorkspacesState[W];

// The ten common kinds first, then every further container the service splits and merges.
// prettier-ignore
export const MEDIA_EXTENSIONS = [
  'mp4', 'mov', 'mkv', 'webm', 'mp3', 'wav', 'm4a', 'aac', 'flac', 'ogg',
  'm4v', '3gp', 'ts', 'm2ts', 'mts', 'avi', 'ogv', 'flv', 'oga', 'opus', 'mka', 'aiff', 'aif', 'caf', 'gsm', 'ac3', 'mp2', 'wma',
];

type Tracked = { type: 'none' } | { type: 'awaiting' } | { type: 'task'; id: string };

interface Control {
  generation: number;
  busy: boolean;
  tracked: Tracked;
  /** The id of the plan that `start_task` has consumed; the service will not start it again. */
  usedPlanId: string | null;
}

export interface DialogOptions {
  multiple: boolean;
  directory: boolean;
  filters?: { name: string; extensions: string[] }[];
  /** The dialog window's title. */
  title?: string;
  /** The folder the dialog opens at. */
  defaultPath?: string;
}

export interface ControllerDeps {
  invoke: Call;
  openDialog: (options: DialogOptions) => Promise<string | string[] | null>;
  /** The default output folder from the settings, read when a plan is made. */
  outputDirectory: () => string | null;
  /** Translation in the current locale, for the records the interface builds itself. */
  t: Translate;
  /** Makes a workspace the active navigation item. */
  activate: (workspace: WorkspaceId) => void;
}

export interface PlanResult {
  plan: Plan;
  generation: number;
}

const NONE: Tracked = { type: 'none' };

function isSnapshot(value: unknown): value is TaskSnapshot {
  return value !== null && typeof value === 'object' && typeof (value as TaskSnapshot).taskId === 'string';
}

const workspaceOf = (snapshot: TaskSnapshot): WorkspaceId => (snapshot.kind === 'merge' ? 'merge' : 'split');

/** The mode a split keeps for a method and file: a silence split of a video cannot be fast. */
function modeFor(state: SplitState, method: SplitMethod, file: MediaFile | undefined): SplitState['processingMode'] {
  return method === 'silence' && file?.kind === 'video' && state.processingMode === 'fast'
    ? 'compatible'
    : state.processingMode;
}

/** The method a split keeps for newly loaded files: chapters only while every file has some. */
function methodFor(method: SplitMethod, files: readonly MediaFile[]): SplitMethod {
  return method === 'chapters' && !files.every(hasChapters) ? 'time' : method;
}

/** Waits for the end of one queued file's task, and for the user's answer after a cancellation. */
interface QueueWaits {
  taskEnd: ((snapshot: TaskSnapshot) => void) | null;
  answer: ((stopRest: boolean) => void) | null;
}

export class WorkspaceController {
  private state: WorkspacesState = { split: defaultSplitState(), merge: defaultMergeState() };
  private readonly control: Record<WorkspaceId, Control> = {
    split: { generation: 0, busy: false, tracked: NONE, usedPlanId: null },
    merge: { generation: 0, busy: false, tracked: NONE, usedPlanId: null },
  };
  private readonly listeners = new Set<() => void>();
  private deps: ControllerDeps;
  private dialogsOpen = 0;
  /** Raised by every comparison of the merge list; older answers are dropped. */
  private comparisonRun = 0;
  private readonly queueWaits: QueueWaits = { taskEnd: null, answer: null };

  constructor(deps: ControllerDeps) {
    this.deps = deps;
  }

  /** Replaces the dependencies (the frame renews them on every render). */
  setDeps(deps: ControllerDeps): void {
    this.deps = deps;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getState = (): WorkspacesState => this.state;

  isBusy(workspace: WorkspaceId): boolean {
    return this.control[workspace].busy;
  }

  /**
   * True when a restart would lose nothing: no list, no task or result on
   * screen, nothing being read, planned or started, and no dialog open.
   */
  isIdle(): boolean {
    if (this.dialogsOpen > 0) return false;
    return (['split', 'merge'] as const).every((id) => {
      const state = this.state[id];
      const control = this.control[id];
      return (
        !control.busy && control.tracked.type === 'none' && state.files.length === 0 && state.phase.kind === 'idle'
      );
    });
  }

  generation(workspace: WorkspaceId): number {
    return this.control[workspace].generation;
  }

  private set<W extends WorkspaceId>(workspace: W, patch: Partial<StateOf<W>>): void {
    this.state = { ...this.state, [workspace]: { ...this.state[workspace], ...patch } };
    this.notify();
  }

  private notify(): void {
    this.listeners.forEach((listener) => listener());
  }

  /** Every control change, method change and file removal. */
  edit<W extends WorkspaceId>(workspace: W, changes: EditOf<W>): void {
    const control = this.control[workspace];
    if (control.busy) return;
    control.generation += 1;
    control.tracked = NONE;
    const reset: Partial<AnyWorkspaceState> & { queue?: null } = { phase: IDLE, plan: null, error: null };
    if (workspace === 'split') reset.queue = null;
    this.set(workspace, { ...changes, ...reset } as Partial<StateOf<W>>);
    if (workspace === 'merge' && (changes as MergeEdit).files) void this.compareMergeList();
  }

  /**
   * Compares every listed file with the first (the service probes them), so
   * that the list can mark what a fast merge could not join before anything
   * is planned. A failure leaves the list unmarked: planning reports it.
   */
  async compareMergeList(): Promise<void> {
    const run = ++this.comparisonRun;
    const paths = this.state.merge.files.map((file) => file.path);
    if (paths.length < 2) {
      this.set('merge', { comparison: null });
      return;
    }
    try {
      const answer = await this.deps.invoke('compare_merge', { inputs: paths });
      if (run !== this.comparisonRun) return;
      const inputs = Array.isArray(answer?.inputs)
        ? answer.inputs.map(asComparison).filter((c): c is MergeComparison => c !== null)
        : [];
      this.set('merge', { comparison: { paths, inputs } });
    } catch {
      if (run === this.comparisonRun) this.set('merge', { comparison: null });
    }
  }

  /** The way out of a refused fast merge: the same list, planned in compatible mode (one click). */
  async mergeCompatible(): Promise<PlanResult | null> {
    if (this.control.merge.busy) return null;
    this.edit('merge', { processingMode: 'compatible' as MergeMode });
    return this.checkMerge();
  }

  changeMethod(method: SplitMethod): void {
    const state = this.state.split;
    this.edit('split', { splitMethod: method, processingMode: modeFor(state, method, state.files[0]) });
  }

  removeFile(workspace: WorkspaceId, path: string): void {
    const files = this.state[workspace].files;
    if (!files.some((file) => file.path === path)) return;
    this.edit(workspace, { files: files.filter((file) => file.path !== path) });
  }

  /** Moves a merge row one place up (-1) or down (1); rows are named by their path. */
  moveFile(path: string, step: -1 | 1): void {
    if (this.control.merge.busy) return;
    const files = this.state.merge.files;
    const index = files.findIndex((file) => file.path === path);
    const target = index + step;
    if (index < 0 || index >= files.length || target < 0 || target >= files.length) return;
    const next = files.slice();
    [next[index], next[target]] = [next[target], next[index]];
    this.edit('merge', { files: next });
  }

  /**
   * Imports paths from a dialog or a drop. The split workspace takes one file,
   * or several as a queue (in natural order, listed folders expanded). The
   * merge workspace appends to its list (a path already listed is not added
   * again). `expand` lists dropped folders, which dialog answers and folder
   * listings never need. A failure leaves the list as it was.
   */
  async importPaths(
    workspace: WorkspaceId,
    paths: readonly string[],
    options: { expand?: boolean } = {},
  ): Promise<void> {
    const control = this.control[workspace];
    if (control.busy) return;
    if (paths.length === 0) return;
    const expand = options.expand ?? true;

    control.generation += 1;
    control.busy = true;
    control.tracked = NONE;
    this.deps.activate(workspace);
    const before = this.state[workspace].files;
    this.set(workspace, { phase: { kind: 'loading' }, error: null, plan: null });
    if (workspace === 'split') this.set('split', { queue: null });

    try {
      if (workspace === 'merge') {
        const listed = new Set(before.map((file) => file.path));
        const incoming = (expand ? await this.expandAndOrder(paths) : orderPaths(paths)).filter(
          (path) => !listed.has(path),
        );
        const files = before.concat(await this.probeAll(incoming));
        if (files.some((file) => file.kind !== files[0].kind)) {
          throw catalogueError(
            'MIXED_MEDIA_TYPES',
            this.deps.t,
            'The merge import contains both video and audio files.',
          );
        }
        this.set('merge', { files });
        void this.compareMergeList();
      } else {
        const taken =
          paths.length === 1 ? paths.slice() : expand ? await this.expandAndOrder(paths) : orderPaths(paths);
        const files = await this.probeAll(taken);
        const current = this.state.split;
        const splitMethod = methodFor(current.splitMethod, files);
        this.set('split', { files, splitMethod, processingMode: modeFor(current, splitMethod, files[0]) });
      }
    } catch (failure) {
      this.set(workspace, { files: workspace === 'merge' ? before : [], error: normalizeError(failure) });
    } finally {
      control.busy = false;
      this.set(workspace, { phase: IDLE });
    }
  }

  private async probeAll(paths: readonly string[]): Promise<MediaFile[]> {
    const files: MediaFile[] = [];
    for (const path of paths) {
      const info = await this.deps.invoke('probe_media', { path });
      files.push({ ...info, path });
    }
    return files;
  }

  /** Folders become their media files; the result is de-duplicated and in natural order. */
  private async expandAndOrder(paths: readonly string[]): Promise<string[]> {
    const collected: string[] = [];
    for (const path of paths) {
      try {
        const listed: unknown = await this.deps.invoke('list_media_files', { directory: path });
        if (Array.isArray(listed)) {
          collected.push(...listed.filter((p): p is string => typeof p === 'string'));
        } else {
          collected.push(path);
        }
      } catch {
        collected.push(path);
      }
    }
    return orderPaths(collected);
  }

  private mediaFilter() {
    return [{ name: this.deps.t('fileFilter.media'), extensions: MEDIA_EXTENSIONS.slice() }];
  }

  private async dialog(workspace: WorkspaceId, options: DialogOptions): Promise<string[] | null> {
    this.dialogsOpen += 1;
    try {
      const answer = await this.deps.openDialog({ ...options, ...this.dialogPlace(workspace, options.directory) });
      if (answer === null || answer === undefined) return null;
      return typeof answer === 'string' ? [answer] : answer;
    } catch (failure) {
      if (!this.control[workspace].busy) this.set(workspace, { error: normalizeError(failure) });
      return null;
    } finally {
      this.dialogsOpen -= 1;
      this.notify();
    }
  }

  /** The dialog's translated title and the folder it opens at: that of the last file listed. */
  private dialogPlace(workspace: WorkspaceId, directory: boolean): Pick<DialogOptions, 'title' | 'defaultPath'> {
    const files = this.state[workspace].files;
    const last = files[files.length - 1]?.path;
    const cut = last ? Math.max(last.lastIndexOf('/'), last.lastIndexOf('\\')) : -1;
    const defaultPath = cut > 0 ? last!.slice(0, cut) : (this.deps.outputDirectory() ?? undefined);
    const title = this.deps.t(
      directory ? 'empty.chooseFolder' : workspace === 'merge' ? 'empty.chooseFile' : 'empty.chooseOneFile',
    );
    return defaultPath ? { title, defaultPath } : { title };
  }

  /** The file dialog; several files may be chosen in both workspaces (a queue in the split one). */
  async chooseFiles(workspace: WorkspaceId): Promise<void> {
    const paths = await this.dialog(workspace, { multiple: true, directory: false, filters: this.mediaFilter() });
    if (paths && paths.length > 0) await this.importPaths(workspace, paths, { expand: false });
  }

  /** The folder flow of the merge workspace. */
  async chooseFolder(): Promise<void> {
    const paths = await this.dialog('merge', { multiple: false, directory: true });
    if (!paths || paths.length !== 1) return;
    const [directory] = paths;
    let listed: string[];
    try {
      listed = await this.deps.invoke('list_media_files', { directory });
    } catch (failure) {
      this.set('merge', { error: normalizeError(failure) });
      return;
    }
    const files = Array.isArray(listed) ? listed.filter((p): p is string => typeof p === 'string') : [];
    if (files.length === 0) {
      this.set('merge', { error: catalogueError('NO_MEDIA_FILES', this.deps.t, directory) });
      return;
    }
    await this.importPaths('merge', files, { expand: false });
  }

  /**
   * Runs one planning call under a fresh generation: the phase is planning
   * meanwhile, and an answer overtaken by an edit or another run is dropped.
   */
  private async planWith<W extends WorkspaceId>(workspace: W, ask: () => Promise<Plan>): Promise<PlanResult | null> {
    const control = this.control[workspace];
    control.generation += 1;
    const g = control.generation;
    control.busy = true;
    control.tracked = NONE;
    this.set(workspace, { phase: { kind: 'planning' }, plan: null, error: null } as Partial<StateOf<W>>);
    let result: PlanResult | null = null;
    try {
      const plan = await ask();
      if (control.generation === g) {
        this.set(workspace, { plan } as Partial<StateOf<W>>);
        result = { plan, generation: g };
      }
    } catch (failure) {
      if (control.generation === g) this.set(workspace, { error: normalizeError(failure) } as Partial<StateOf<W>>);
    } finally {
      if (control.generation === g) {
        control.busy = false;
        this.set(workspace, { phase: IDLE } as Partial<StateOf<W>>);
      }
    }
    return result;
  }

  /** Plans a split of the one loaded file with the current method; answers the plan with its generation. */
  async planSplit(): Promise<PlanResult | null> {
    const state = this.state.split;
    const file = state.files[0];
    if (!file) return null;
    const request = splitRequest(state, file, this.deps.outputDirectory());
    return this.planWith('split', () => callSplit(this.deps.invoke, request));
  }

  /** The start button: plan afresh, then start what came back; several files run as a queue. */
  async startSplit(): Promise<void> {
    if (this.control.split.busy) return;
    if (this.state.split.files.length > 1) {
      await this.runQueue();
      return;
    }
    const planned = await this.planSplit();
    if (planned) await this.startTask('split', planned.plan, planned.generation);
  }

  /**
   * Lets go of a planning run: the workspace is free again at once and the
   * plan answer, when it comes, is dropped (its generation is overtaken).
   */
  abandonPlanning(workspace: WorkspaceId): void {
    const control = this.control[workspace];
    if (this.state[workspace].phase.kind !== 'planning') return;
    control.generation += 1;
    control.busy = false;
    this.set(workspace, { phase: IDLE, plan: null });
  }

  /** The check button: plans the merge; answers the plan with its generation. */
  async checkMerge(): Promise<PlanResult | null> {
    const state = this.state.merge;
    if (this.control.merge.busy || state.files.length < 2) return null;
    const request = mergeRequest(state, this.deps.outputDirectory());
    return this.planWith('merge', () => this.deps.invoke('plan_merge', { request }));
  }

  /**
   * Starts the plan that the last check produced. A plan the service has
   * already consumed (by a start whose task then failed or was cancelled) is
   * made again first, with the same list and options.
   */
  async startMerge(): Promise<void> {
    const control = this.control.merge;
    const plan = this.state.merge.plan;
    if (control.busy) return;
    if (plan && plan.planId !== control.usedPlanId) {
      await this.startTask('merge', plan, control.generation);
      return;
    }
    const planned = await this.checkMerge();
    if (planned) await this.startTask('merge', planned.plan, planned.generation);
  }

  async startTask(workspace: WorkspaceId, plan: Plan, generation: number): Promise<void> {
    const control = this.control[workspace];
    if (control.generation !== generation || control.busy) return;
    control.busy = true;
    control.tracked = { type: 'awaiting' };
    control.usedPlanId = plan.planId;
    this.set(workspace, { phase: { kind: 'starting' }, error: null });
    let taskId: string;
    try {
      taskId = await this.deps.invoke('start_task', { planId: plan.planId });
    } catch (failure) {
      control.busy = false;
      control.tracked = NONE;
      const error = normalizeError(failure);
      // An expired plan cannot be started again: drop it, so the next press plans afresh.
      this.set(workspace, { phase: IDLE, error, ...(error.code === 'PLAN_EXPIRED' ? { plan: null } : {}) });
      return;
    }
    if (control.tracked.type === 'awaiting' && typeof taskId === 'string') {
      control.tracked = { type: 'task', id: taskId };
    }
    // The snapshots of the start may have been lost (a reloaded page, a
    // missed event): ask for the current one, so Start cannot stay disabled.
    if (typeof taskId === 'string') await this.refreshTask(taskId);
  }

  /** Asks the service for its latest snapshot and applies it when it is the given task's. */
  private async refreshTask(taskId: string): Promise<void> {
    let snapshot: unknown;
    try {
      snapshot = await this.deps.invoke('get_task', {});
    } catch {
      return;
    }
    if (isSnapshot(snapshot) && snapshot.taskId === taskId) this.handleSnapshot(snapshot);
  }

  /**
   * On every page load: shows the service's current task again in its
   * workspace, so that a reloaded page (after the web process died) finds a
   * running task or a result it has not shown yet.
   */
  async resume(): Promise<TaskSnapshot | null> {
    let snapshot: unknown;
    try {
      snapshot = await this.deps.invoke('get_task', {});
    } catch {
      return null;
    }
    if (!isSnapshot(snapshot)) return null;
    if (snapshot.state !== 'running' && snapshot.state !== 'completed') return null;
    const workspace = workspaceOf(snapshot);
    const control = this.control[workspace];
    if (control.tracked.type !== 'none' || this.state[workspace].phase.kind !== 'idle') return null;
    control.tracked = { type: 'task', id: snapshot.taskId };
    this.handleSnapshot(snapshot);
    this.deps.activate(workspace);
    return snapshot;
  }

  /** A snapshot from "task://updated". */
  handleSnapshot(snapshot: TaskSnapshot): void {
    if (!isSnapshot(snapshot)) return;
    const workspace = workspaceOf(snapshot);
    const control = this.control[workspace];
    const tracked = control.tracked;
    if (tracked.type === 'none') return;
    if (tracked.type === 'task' && tracked.id !== snapshot.taskId) return;
    const running = snapshot.state === 'running';
    control.tracked = running ? { type: 'task', id: snapshot.taskId } : NONE;
    if (workspace === 'split' && this.state.split.phase.kind === 'queue') {
      this.queueSnapshot(snapshot);
      return;
    }
    control.busy = running;
    // A cancellation is reported once, as the cancelled task's own notice,
    // not a second time as an error.
    const error =
      snapshot.state === 'cancelled' || snapshot.error?.code === 'CANCELLED' ? null : (snapshot.error ?? null);
    this.set(workspace, { phase: { kind: 'task', task: snapshot }, error });
  }

  /** Cancels the workspace's task; in a queue, the current file's, and then asks about the rest. */
  async cancel(workspace: WorkspaceId): Promise<void> {
    const state = this.state[workspace];
    const tracked = this.control[workspace].tracked;
    const taskId =
      workspace === 'split' && this.state.split.phase.kind === 'queue'
        ? tracked.type === 'task'
          ? tracked.id
          : undefined
        : state.phase.kind === 'task'
          ? state.phase.task.taskId
          : undefined;
    if (!taskId) return;
    try {
      await this.deps.invoke('cancel_task', { taskId });
    } catch (failure) {
      this.set(workspace, { error: normalizeError(failure) });
    }
  }

  async openOutput(workspace: WorkspaceId): Promise<void> {
    const state = this.state[workspace];
    const done =
      workspace === 'split' && this.state.split.queue
        ? this.state.split.queue.find((item) => item.status === 'completed')?.task
        : state.phase.kind === 'task'
          ? state.phase.task
          : null;
    const path = done?.outputs?.[0]?.path;
    if (!path) return;
    try {
      await this.deps.invoke('open_output', { path });
    } catch (failure) {
      this.set(workspace, { error: normalizeError(failure) });
    }
  }

  // The split queue.

  private setQueue(update: (items: QueueItem[]) => QueueItem[]): void {
    const queue = this.state.split.queue;
    if (queue) this.set('split', { queue: update(queue) });
  }

  private setItem(index: number, patch: Partial<QueueItem>): void {
    this.setQueue((items) => items.map((item, i) => (i === index ? { ...item, ...patch } : item)));
  }

  /**
   * Plans every listed file (each refusal stays against its file), then runs
   * the planned ones one after another. A cancelled file asks whether the
   * rest should stop too; the summary shows once the last file is done.
   */
  async runQueue(): Promise<void> {
    const control = this.control.split;
    if (control.busy) return;
    const files = this.state.split.files;
    control.generation += 1;
    control.busy = true;
    control.tracked = NONE;
    const queue: QueueItem[] = files.map((file) => ({
      path: file.path,
      name: file.name,
      status: 'waiting',
      plan: null,
      error: null,
      task: null,
    }));
    this.set('split', { queue, phase: { kind: 'queue', stage: 'planning' }, plan: null, error: null });

    for (let i = 0; i < files.length; i++) {
      this.setItem(i, { status: 'planning' });
      try {
        const plan = await callSplit(
          this.deps.invoke,
          splitRequest(this.state.split, files[i], this.deps.outputDirectory()),
        );
        this.setItem(i, { status: 'planned', plan });
      } catch (failure) {
        this.setItem(i, { status: 'refused', error: normalizeError(failure) });
      }
    }

    let stopRest = false;
    this.set('split', { phase: { kind: 'queue', stage: 'running' } });
    for (let i = 0; i < files.length; i++) {
      const item = this.state.split.queue?.[i];
      if (!item || item.status !== 'planned' || !item.plan) continue;
      if (stopRest) {
        this.setItem(i, { status: 'skipped' });
        continue;
      }
      const ended = await this.runQueued(i, item.plan);
      if (ended === 'cancelled' && this.hasWaiting(i + 1)) {
        this.set('split', { phase: { kind: 'queue', stage: 'asking' } });
        stopRest = await new Promise<boolean>((resolve) => {
          this.queueWaits.answer = resolve;
        });
        this.queueWaits.answer = null;
        this.set('split', { phase: { kind: 'queue', stage: 'running' } });
      }
    }
    control.busy = false;
    control.tracked = NONE;
    this.set('split', { phase: IDLE });
  }

  private hasWaiting(from: number): boolean {
    return (this.state.split.queue ?? []).slice(from).some((item) => item.status === 'planned');
  }

  /** Starts one queued file's plan and waits for its task to end; answers how it ended. */
  private async runQueued(index: number, plan: Plan): Promise<QueueItem['status']> {
    const control = this.control.split;
    control.tracked = { type: 'awaiting' };
    control.usedPlanId = plan.planId;
    this.setItem(index, { status: 'running' });
    const ended = new Promise<TaskSnapshot>((resolve) => {
      this.queueWaits.taskEnd = resolve;
    });
    let taskId: string;
    try {
      taskId = await this.deps.invoke('start_task', { planId: plan.planId });
    } catch (failure) {
      this.queueWaits.taskEnd = null;
      control.tracked = NONE;
      this.setItem(index, { status: 'failed', error: normalizeError(failure) });
      return 'failed';
    }
    if (control.tracked.type === 'awaiting') control.tracked = { type: 'task', id: taskId };
    void this.refreshTask(taskId);
    const last = await ended;
    this.queueWaits.taskEnd = null;
    const status: QueueItem['status'] =
      last.state === 'completed'
        ? 'completed'
        : last.state === 'cancelled' || last.error?.code === 'CANCELLED'
          ? 'cancelled'
          : 'failed';
    this.setItem(index, { status, error: status === 'failed' ? (last.error ?? null) : null });
    return status;
  }

  /** A snapshot of the queue's current file. */
  private queueSnapshot(snapshot: TaskSnapshot): void {
    const index = this.state.split.queue?.findIndex((item) => item.status === 'running') ?? -1;
    if (index < 0) return;
    this.setItem(index, { task: snapshot });
    if (snapshot.state !== 'running') this.queueWaits.taskEnd?.(snapshot);
  }

  /** The answer to "stop the rest too?" after a queued file was cancelled. */
  answerQueue(stopRest: boolean): void {
    this.queueWaits.answer?.(stopRest);
  }
}
