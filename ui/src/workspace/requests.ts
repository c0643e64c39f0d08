// The planning requests of the two workspaces, built from their state.

import type { MergeRequest, PauseOptions, SplitRequest } from '../commands';
import type { MediaFile } from '../types';
import { outputPathFor } from './paths';
import type { MergeState, SplitState } from './state';

/** The share of a part's length a cut may move to reach a pause. */
export const PAUSE_WINDOW = 0.1;

/** The dBFS value the service takes for the 1-99 threshold the window shows. */
export const thresholdDbfs = (shown: number) => shown - 100;

function pauseOptions(state: SplitState): PauseOptions {
  if (!state.atPauses) return {};
  return {
    atPauses: true,
    thresholdDb: thresholdDbfs(state.silenceThresholdDb),
    minimumSeconds: state.pauseMinimumSeconds,
    pauseWindow: PAUSE_WINDOW,
  };
}

/** The planning command and request for the split workspace's current method and values. */
export function splitRequest(state: SplitState, file: MediaFile, outputDirectory: string | null): SplitRequest {
  const input = file.path;
  const output = outputPathFor(file.path, outputDirectory, '_parts');
  const mode = state.processingMode;
  switch (state.splitMethod) {
    case 'size':
      return {
        command: 'plan_split_size',
        request: { input, output, maxBytes: state.splitMaxBytes, mode, ...pauseOptions(state) },
      };
    case 'silence':
      return {
        command: 'plan_split_silence',
        request: {
          input,
          output,
          thresholdDb: thresholdDbfs(state.silenceThresholdDb),
          minimumSeconds: state.minimumSilenceSeconds,
          mode,
        },
      };
    case 'chapters':
      return {
        command: 'plan_split_chapters',
        request: { input, output, mode, chaptersPerPart: state.chaptersPerPart },
      };
    default:
      return {
        command: 'plan_split_time',
        request: { input, output, seconds: state.splitSeconds, mode, ...pauseOptions(state) },
      };
  }
}

export function mergeRequest(state: MergeState, outputDirectory: string | null): MergeRequest {
  return {
    inputs: state.files.map((file) => file.path),
    output: outputPathFor(state.files[0].path, outputDirectory, '_merged'),
    mode: state.processingMode,
    chapterPerInput: state.chapterPerInput,
  };
}

/** The file offers the chapters method. */
export const hasChapters = (file: MediaFile | undefined) => (file?.chapters ?? 0) > 0;
