// The controller shared by the split and the merge workspace: their state
// records, imports, planning, task start, snapshot tracking, cancellation and
// the open-folder action.
//
// Command answers may arrive in any order. Three guards keep them apart:
// the generation (raised by every edit, import and planning run) discards plan
// answers that were overtaken; the busy flag keeps imports, edits and starts
// from overlapping; the tracked task decides which snapshots belong here.

import { catalogueError, normalizeError, type AppError } from '../errors';
import type { Translate } from '../i18n/translate';
import { asComparison } from '../mergeTexts';
import type { MediaFile, MediaInfo, MergeComparison, Plan, ProcessingMode, SplitMethod, TaskSnapshot } from '../types';
import { orderPaths, outputPathFor } from './paths';

export type WorkspaceId = 'split' | 'merge';

export interface WorkspaceState {
  files: MediaFile[];
  loading: boolean;
  planning: boolean;
  starting: boolean;
  error: AppError | null;
  splitMethod: SplitMethod;
  splitSeconds: number;
  splitMaxBytes: number;
  silenceThresholdDb: number;
  minimumSilenceSeconds: number;
  processingMode: ProcessingMode;
  plan: Plan | null;
  task: TaskSnapshot | null;
  /**
   * Merge only: each file after the first compared with the first, for the
   * list as it was when compared (`paths`); a fast merge needs every
   * comparison to be empty.
   */
  comparison: { paths: string[]; inputs: MergeComparison[] } | null;
}

export type WorkspaceEdit = Partial<
  Pick<
    WorkspaceState,
    | 'files'
    | 'splitMethod'
    | 'splitSeconds'
    | 'splitMaxBytes'
    | 'silenceThresholdDb'
    | 'minimumSilenceSeconds'
    | 'processingMode'
  >
>;

export interface WorkspacesState {
  split: WorkspaceState;
  merge: WorkspaceState;
}

export const MIB = 1024 * 1024;

// The ten common kinds first, then every further container the service splits and merges.
// prettier-ignore
export const MEDIA_EXTENSIONS = [
  'mp4', 'mov', 'mkv', 'webm', 'mp3', 'wav', 'm4a', 'aac', 'flac', 'ogg',
  'm4v', '3gp', 'ts', 'm2ts', 'mts', 'avi', 'ogv', 'flv', 'oga', 'opus', 'mka', 'aiff', 'aif', 'caf', 'gsm', 'ac3', 'mp2', 'wma',
];

export function defaultWorkspaceState(): WorkspaceState {
  return {
    files: [],
    loading: false,
    planning: false,
    starting: false,
    error: null,
    splitMethod: 'time',
    splitSeconds: 600,
    splitMaxBytes: 100 * MIB,
    silenceThresholdDb: 60,
    minimumSilenceSeconds: 1,
    processingMode: 'fast',
    plan: null,
    task: null,
    comparison: null,
  };
}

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
  invoke: (command: string, args: Record<string, unknown>) => Promise<unknown>;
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

export function isRunning(state: WorkspaceState): boolean {
  return state.task?.state === 'running';
}

/** True while the view must keep its controls disabled. */
export function isLocked(state: WorkspaceState): boolean {
  return state.planning || state.starting || isRunning(state);
}

/** A planning command of the split workspace with its request. */
export interface SplitRequest {
  command: 'plan_split_time' | 'plan_split_size' | 'plan_split_silence';
  request: Record<string, unknown>;
}

/** The planning command and request for the split workspace's current method and values. */
export function splitRequest(state: WorkspaceState, file: MediaFile, outputDirectory: string | null): SplitRequest {
  const output = outputPathFor(file.path, outputDirectory, '_parts');
  const mode = state.processingMode;
  switch (state.splitMethod) {
    case 'size':
      return { command: 'plan_split_size', request: { input: file.path, output, maxBytes: state.splitMaxBytes, mode } };
    case 'silence':
      return {
        command: 'plan_split_silence',
        request: {
          input: file.path,
          output,
          thresholdDb: state.silenceThresholdDb - 100,
          minimumSeconds: state.minimumSilenceSeconds,
          mode,
        },
      };
    default:
      return { command: 'plan_split_time', request: { input: file.path, output, seconds: state.splitSeconds, mode } };
  }
}

export class WorkspaceController {
  private state: WorkspacesState = { split: defaultWorkspaceState(), merge: defaultWorkspaceState() };
  private readonly control: Record<WorkspaceId, Control> = {
    split: { generation: 0, busy: false, tracked: NONE, usedPlanId: null },
    merge: { generation: 0, busy: false, tracked: NONE, usedPlanId: null },
  };
  private readonly listeners = new Set<() => void>();
  private deps: ControllerDeps;
  private dialogsOpen = 0;
  /** Raised by every comparison of the merge list; older answers are dropped. */
  private comparisonRun = 0;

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
        !control.busy &&
        control.tracked.type === 'none' &&
        state.files.length === 0 &&
        state.task === null &&
        !state.loading &&
        !state.planning &&
        !state.starting
      );
    });
  }

  generation(workspace: WorkspaceId): number {
    return this.control[workspace].generation;
  }

  private set(workspace: WorkspaceId, patch: Partial<WorkspaceState>): void {
    this.state = { ...this.state, [workspace]: { ...this.state[workspace], ...patch } };
    this.listeners.forEach((listener) => listener());
  }

  /** Every control change, method change and file removal. */
  edit(workspace: WorkspaceId, changes: WorkspaceEdit): void {
    const control = this.control[workspace];
    if (control.busy) return;
    control.generation += 1;
    control.tracked = NONE;
    this.set(workspace, { ...changes, plan: null, task: null, error: null });
    if (workspace === 'merge' && changes.files) void this.compareMergeList();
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
      const answer = (await this.deps.invoke('compare_merge', { inputs: paths })) as { inputs?: unknown } | null;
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
    this.edit('merge', { processingMode: 'compatible' });
    return this.checkMerge();
  }

  changeMethod(method: SplitMethod): void {
    const state = this.state.split;
    const video = state.files[0]?.kind === 'video';
    const processingMode: ProcessingMode = method === 'silence' && video ? 'compatible' : state.processingMode;
    this.edit('split', { splitMethod: method, processingMode });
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
   * Imports paths from a dialog or a drop. The split workspace keeps only the
   * first. The merge workspace appends to its list (a path already listed is
   * not added again); `expand` lists dropped folders, which dialog answers
   * and folder listings never need. A failure leaves the list as it was.
   */
  async importPaths(
    workspace: WorkspaceId,
    paths: readonly string[],
    options: { expand?: boolean } = {},
  ): Promise<void> {
    const control = this.control[workspace];
    if (control.busy) return;
    const taken = workspace === 'split' ? paths.slice(0, 1) : paths.slice();
    if (taken.length === 0) return;
    const expand = options.expand ?? workspace === 'merge';

    control.generation += 1;
    control.busy = true;
    control.tracked = NONE;
    this.deps.activate(workspace);
    const before = this.state[workspace].files;
    this.set(workspace, { loading: true, error: null, plan: null, task: null });

    try {
      let files: MediaFile[];
      if (workspace === 'merge') {
        const listed = new Set(before.map((file) => file.path));
        const incoming = (expand ? await this.expandAndOrder(taken) : orderPaths(taken)).filter(
          (path) => !listed.has(path),
        );
        files = before.slice();
        for (const path of incoming) {
          const info = (await this.deps.invoke('probe_media', { path })) as MediaInfo;
          files.push({ ...info, path });
        }
        if (files.some((file) => file.kind !== files[0].kind)) {
          throw catalogueError(
            'MIXED_MEDIA_TYPES',
            this.deps.t,
            'The merge import contains both video and audio files.',
          );
        }
      } else {
        const info = (await this.deps.invoke('probe_media', { path: taken[0] })) as MediaInfo;
        files = [{ ...info, path: taken[0] }];
      }
      const patch: Partial<WorkspaceState> = { files };
      const current = this.state[workspace];
      if (workspace === 'split' && current.splitMethod === 'silence' && files[0]?.kind === 'video') {
        patch.processingMode = 'compatible';
      }
      this.set(workspace, patch);
      if (workspace === 'merge') void this.compareMergeList();
    } catch (failure) {
      this.set(workspace, { files: workspace === 'merge' ? before : [], error: normalizeError(failure) });
    } finally {
      control.busy = false;
      this.set(workspace, { loading: false });
    }
  }

  /** Folders become their media files; the result is de-duplicated and in natural order. */
  private async expandAndOrder(paths: readonly string[]): Promise<string[]> {
    const collected: string[] = [];
    for (const path of paths) {
      try {
        const listed = await this.deps.invoke('list_media_files', { directory: path });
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

  private notify(): void {
    this.listeners.forEach((listener) => listener());
  }

  /** The file dialog: one file for the split workspace, several for the merge workspace. */
  async chooseFiles(workspace: WorkspaceId): Promise<void> {
    const paths = await this.dialog(workspace, {
      multiple: workspace === 'merge',
      directory: false,
      filters: this.mediaFilter(),
    });
    if (paths && paths.length > 0) await this.importPaths(workspace, paths, { expand: false });
  }

  /** The folder flow of the merge workspace. */
  async chooseFolder(): Promise<void> {
    const paths = await this.dialog('merge', { multiple: false, directory: true });
    if (!paths || paths.length !== 1) return;
    const [directory] = paths;
    let listed: unknown;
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

  /** Plans a split with the current method; answers the plan with its generation. */
  async planSplit(): Promise<PlanResult | null> {
    const state = this.state.split;
    const file = state.files[0];
    if (!file) return null;
    const control = this.control.split;
    control.generation += 1;
    const g = control.generation;
    control.busy = true;
    control.tracked = NONE;
    this.set('split', { planning: true, plan: null, error: null, task: null });

    const { command, request } = splitRequest(state, file, this.deps.outputDirectory());

    let result: PlanResult | null = null;
    try {
      const plan = (await this.deps.invoke(command, { request })) as Plan;
      if (control.generation === g) {
        this.set('split', { plan });
        result = { plan, generation: g };
      }
    } catch (failure) {
      if (control.generation === g) this.set('split', { error: normalizeError(failure) });
    } finally {
      if (control.generation === g) {
        control.busy = false;
        this.set('split', { planning: false });
      }
    }
    return result;
  }

  /** The start button: plan afresh, then start what came back. */
  async startSplit(): Promise<void> {
    const planned = await this.planSplit();
    if (planned) await this.startTask('split', planned.plan, planned.generation);
  }

  /**
   * Lets go of a planning run: the workspace is free again at once and the
   * plan answer, when it comes, is dropped (its generation is overtaken).
   */
  abandonPlanning(workspace: WorkspaceId): void {
    const control = this.control[workspace];
    if (!this.state[workspace].planning) return;
    control.generation += 1;
    control.busy = false;
    this.set(workspace, { planning: false, plan: null });
  }

  /** The check button: plans the merge; answers the plan with its generation. */
  async checkMerge(): Promise<PlanResult | null> {
    const control = this.control.merge;
    const state = this.state.merge;
    if (control.busy || state.files.length < 2) return null;
    control.generation += 1;
    const g = control.generation;
    control.busy = true;
    control.tracked = NONE;
    this.set('merge', { planning: true, plan: null, error: null, task: null });
    const request = {
      inputs: state.files.map((file) => file.path),
      output: outputPathFor(state.files[0].path, this.deps.outputDirectory(), '_merged'),
      mode: state.processingMode,
    };
    let result: PlanResult | null = null;
    try {
      const plan = (await this.deps.invoke('plan_merge', { request })) as Plan;
      if (control.generation === g) {
        this.set('merge', { plan });
        result = { plan, generation: g };
      }
    } catch (failure) {
      if (control.generation === g) this.set('merge', { error: normalizeError(failure) });
    } finally {
      if (control.generation === g) {
        control.busy = false;
        this.set('merge', { planning: false });
      }
    }
    return result;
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
    this.set(workspace, { starting: true, error: null });
    let taskId: unknown;
    try {
      taskId = await this.deps.invoke('start_task', { planId: plan.planId });
    } catch (failure) {
      control.busy = false;
      control.tracked = NONE;
      const error = normalizeError(failure);
      // An expired plan cannot be started again: drop it, so the next press plans afresh.
      this.set(workspace, { starting: false, error, ...(error.code === 'PLAN_EXPIRED' ? { plan: null } : {}) });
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
    const workspace: WorkspaceId = snapshot.kind === 'merge' ? 'merge' : 'split';
    const control = this.control[workspace];
    if (control.tracked.type !== 'none' || this.state[workspace].task !== null) return null;
    control.tracked = { type: 'task', id: snapshot.taskId };
    this.handleSnapshot(snapshot);
    this.deps.activate(workspace);
    return snapshot;
  }

  /** A snapshot from "task://updated". */
  handleSnapshot(snapshot: TaskSnapshot): void {
    if (!isSnapshot(snapshot)) return;
    const workspace: WorkspaceId = snapshot.kind === 'merge' ? 'merge' : 'split';
    const control = this.control[workspace];
    const tracked = control.tracked;
    if (tracked.type === 'none') return;
    if (tracked.type === 'task' && tracked.id !== snapshot.taskId) return;
    const running = snapshot.state === 'running';
    control.tracked = running ? { type: 'task', id: snapshot.taskId } : NONE;
    control.busy = running;
    // A cancellation is reported once, as the cancelled task's own notice,
    // not a second time as an error.
    const error =
      snapshot.state === 'cancelled' || snapshot.error?.code === 'CANCELLED' ? null : (snapshot.error ?? null);
    this.set(workspace, { starting: false, task: snapshot, error });
  }

  async cancel(workspace: WorkspaceId): Promise<void> {
    const taskId = this.state[workspace].task?.taskId;
    if (!taskId) return;
    try {
      await this.deps.invoke('cancel_task', { taskId });
    } catch (failure) {
      this.set(workspace, { error: normalizeError(failure) });
    }
  }

  async openOutput(workspace: WorkspaceId): Promise<void> {
    const path = this.state[workspace].task?.outputs?.[0]?.path;
    if (!path) return;
    try {
      await this.deps.invoke('open_output', { path });
    } catch (failure) {
      this.set(workspace, { error: normalizeError(failure) });
    }
  }
}
