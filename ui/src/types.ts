// Records exchanged with the application service.
import type { AppError } from './errors';

export type MediaKind = 'video' | 'audio';
export type ProcessingMode = 'fast' | 'compatible';
export type SplitMethod = 'time' | 'size' | 'silence';

export interface VideoInfo {
  codec: string | null;
  width: number | null;
  height: number | null;
  frameRate: number | null;
}

export interface AudioInfo {
  codec: string | null;
  sampleRate: number | null;
  channels: number | null;
  channelLayout?: string | null;
}

export type StreamKind = 'video' | 'audio' | 'subtitle' | 'data' | 'attachment';

/** One stream of a probed file, in file order. */
export interface StreamSummary {
  index: number;
  kind: StreamKind;
  codec: string | null;
  language: string | null;
  title: string | null;
  default: boolean;
  /** Cover art: never the file's video. */
  attachedPicture: boolean;
}

export interface MediaInfo {
  name: string;
  kind: MediaKind;
  container?: string | null;
  durationSeconds: number;
  sizeBytes: number;
  video: VideoInfo | null;
  audio: AudioInfo | null;
  streams?: StreamSummary[];
  /** Number of chapters. */
  chapters?: number;
}

/** A probed file as the workspaces hold it: the summary plus the path probed. */
export interface MediaFile extends MediaInfo {
  path: string;
}

export interface Plan {
  planId: string;
  kind: 'splitTime' | 'splitSize' | 'splitSilence' | 'merge';
  inputs?: string[];
  input?: string;
  output: string;
  seconds?: number | null;
  maxBytes?: number | null;
  cutPoints: number[];
  durationSeconds?: number;
  estimatedOutputCount: number;
  mode?: ProcessingMode;
  inputFingerprint?: string | null;
  /** Where the cuts of a split will fall, when the service predicts them. */
  prediction?: Prediction | null;
}

/**
 * The cuts a split plan predicts, in seconds from the file's first timestamp:
 * "keyframes" for a fast video split (each cut on the first key frame at or
 * after the requested time), "exact" for compatible mode and audio,
 * "silences" for a silence plan, "estimate" where the cuts depend on the
 * bytes written (a size split).
 */
export interface Prediction {
  basis: 'keyframes' | 'exact' | 'silences' | 'estimate';
  cuts: number[];
  /** The part durations, one more than the cuts. */
  parts: number[];
  silences?: { start: number; end: number }[];
}

/** The state of one piece of a timeline; a failed piece carries its error record. */
export type TimelinePieceState = 'pending' | 'ready' | 'none' | 'failed';

export interface TimelinePiece {
  state: TimelinePieceState;
  error?: AppError;
}

export interface TimelineKeyframes extends TimelinePiece {
  times?: number[];
}

export interface TimelineThumbnails extends TimelinePiece {
  url?: string;
  count?: number;
  columns?: number;
  tile_width?: number;
  tile_height?: number;
  times?: number[];
}

export interface TimelinePeaks extends TimelinePiece {
  url?: string;
  buckets?: number;
}

/** The answer of `get_timeline`: what is ready now; asked again until complete. */
export interface Timeline {
  id: string;
  duration: number;
  start: number;
  kind: MediaKind;
  complete: boolean;
  keyframes: TimelineKeyframes;
  thumbnails: TimelineThumbnails;
  peaks: TimelinePeaks;
}

export interface OutputFile {
  path: string;
  sizeBytes: number;
}

/** An input stream (or the chapters, index null) that a task's outputs do not carry. */
export interface DroppedStream {
  index: number | null;
  kind: StreamKind | 'cover' | 'chapters';
  reason: string;
}

export type TaskState = 'running' | 'completed' | 'failed' | 'cancelled';

export interface TaskSnapshot {
  taskId: string;
  kind: string;
  state: TaskState | string;
  phase?: string;
  progress: number;
  message?: string;
  outputs: OutputFile[];
  error: AppError | null;
  dropped?: DroppedStream[];
}
