// The service's commands as the window calls them: each name with the
// arguments it takes and the answer it gives, so a caller gets a typed answer
// without casting it. The answers are the service's JSON records; this map is
// the one place that says what each of them is.

import { invoke } from './bridge';
import type { MediaInfo, MergeComparison, MergeMode, Plan, ProcessingMode, TaskSnapshot, Timeline } from './types';

interface SplitTarget {
  input: string;
  output: string;
  mode: ProcessingMode;
}

/** Time and size splits may move each cut into a nearby pause. */
export interface PauseOptions {
  atPauses?: boolean;
  /** dBFS, as the silence split's key. */
  thresholdDb?: number;
  minimumSeconds?: number;
  /** The share of a part's length a cut may move by. */
  pauseWindow?: number;
}

export interface SplitTimeRequest extends SplitTarget, PauseOptions {
  seconds: number;
}
export interface SplitSizeRequest extends SplitTarget, PauseOptions {
  maxBytes: number;
}
export interface SplitSilenceRequest extends SplitTarget {
  thresholdDb: number;
  minimumSeconds: number;
}
export interface SplitChaptersRequest extends SplitTarget {
  chaptersPerPart?: number;
}
export interface MergeRequest {
  inputs: string[];
  output: string;
  mode: MergeMode;
  chapterPerInput?: boolean;
}

export interface Commands {
  probe_media: { args: { path: string }; answer: MediaInfo };
  list_media_files: { args: { directory: string }; answer: string[] };
  compare_merge: { args: { inputs: string[] }; answer: { inputs?: MergeComparison[] } | null };
  plan_split_time: { args: { request: SplitTimeRequest }; answer: Plan };
  plan_split_size: { args: { request: SplitSizeRequest }; answer: Plan };
  plan_split_silence: { args: { request: SplitSilenceRequest }; answer: Plan };
  plan_split_chapters: { args: { request: SplitChaptersRequest }; answer: Plan };
  plan_merge: { args: { request: MergeRequest }; answer: Plan };
  start_task: { args: { planId: string }; answer: string };
  get_task: { args: Record<string, never>; answer: TaskSnapshot | null };
  cancel_task: { args: { taskId: string }; answer: unknown };
  open_output: { args: { path: string }; answer: unknown };
  get_timeline: { args: { path: string }; answer: Timeline };
}

export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]['args'];
export type CommandAnswer<K extends CommandName> = Commands[K]['answer'];

/** Calls a command; the answer has the type the map gives it. */
export type Call = <K extends CommandName>(command: K, args: CommandArgs<K>) => Promise<CommandAnswer<K>>;

/** The planning commands of the split workspace. */
export type SplitCommand = 'plan_split_time' | 'plan_split_size' | 'plan_split_silence' | 'plan_split_chapters';

/** A split planning call: the command with its request, kept together so they match. */
export type SplitRequest = {
  [K in SplitCommand]: { command: K; request: CommandArgs<K>['request'] };
}[SplitCommand];

/** Calls a split planning command with its request. */
export function callSplit(call: Call, split: SplitRequest): Promise<Plan> {
  switch (split.command) {
    case 'plan_split_time':
      return call(split.command, { request: split.request });
    case 'plan_split_size':
      return call(split.command, { request: split.request });
    case 'plan_split_silence':
      return call(split.command, { request: split.request });
    case 'plan_split_chapters':
      return call(split.command, { request: split.request });
  }
}

/** The shell's bridge, typed by the map. */
export const call: Call = (command, args) => invoke(command, args as Record<string, unknown>);
