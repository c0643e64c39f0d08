// Records exchanged with the application service.

/** An error record, as commands reject with it and as a failed task carries it. */
export interface AppError {
  code: string;
  message: string;
  suggestion: string;
  detail: string;
  /** Which of the code's variant texts applies ("sourceChanged"), when one does. */
  variant?: string;
  /** Structured facts, such as a MERGE_INCOMPATIBLE refusal's input and differences. */
  details?: unknown;
}

export type MediaKind = 'video' | 'audio';
/** exact: the parts are as long as asked, the spans around the cuts re-encoded. */
export type ProcessingMode = 'fast' | 'compatible' | 'exact';
/** A merge is fast or compatible only. */
export type MergeMode = Exclude<ProcessingMode, 'exact'>;
export type SplitMethod = 'time' | 'size' | 'silence' | 'chapters';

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
  kind: 'splitTime' | 'splitSize' | 'splitSilence' | 'splitChapters' | 'merge';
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
  /** Where the split's cuts will fall; null for a merge or when unknown. */
  prediction?: CutPrediction | null;
  /** Exact mode: the seconds re-encoded around the cuts, in total. */
  reencodedSeconds?: number;
  /** Cuts at pauses: how many cuts sit in a pause, and the indices (from 0) of those that do not. */
  pausesFound?: number;
  cutsWithoutPause?: number[];
  /** Chapters split: the title of each part's first chapter. */
  chapterTitles?: string[];
}

export interface TimeSpan {
  start: number;
  end: number;
}

export type PredictionBasis = 'keyframes' | 'exact' | 'silences' | 'estimate';

export interface CutPrediction {
  basis: PredictionBasis;
  /** Seconds from the file's first timestamp, ascending. */
  cuts: number[];
  /** Part lengths in seconds: cuts.length + 1 of them. */
  parts: number[];
  /** Silence plans, and time and size plans cutting at pauses: the pauses found. */
  silences?: TimeSpan[];
  /** Cutting at pauses: one per cut, true when the cut sits in a pause. */
  inPause?: boolean[];
  /** Exact mode: the spans re-encoded around the cuts. */
  reencoded?: TimeSpan[];
}

export type TimelinePieceState = 'pending' | 'ready' | 'none' | 'failed';

export interface TimelinePiece {
  state: TimelinePieceState;
  /** With state "failed". */
  error?: AppError;
}

/** The answer of get_timeline; poll until `complete`. */
export interface Timeline {
  /** Opaque handle of this file's timeline (not the path). */
  id: string;
  duration: number;
  start: number;
  kind: MediaKind;
  complete: boolean;
  keyframes: TimelinePiece & { times?: number[] };
  thumbnails: TimelinePiece & {
    url?: string;
    count?: number;
    columns?: number;
    tile_width?: number;
    tile_height?: number;
    times?: number[];
  };
  /** peaks.bin: `buckets` pairs of signed 8-bit (min, max). */
  peaks: TimelinePiece & { url?: string; buckets?: number };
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

/** One parameter in which a merge input differs from the first file. */
export interface MergeDifference {
  parameter: string;
  /** This input's value, for display ("1280x720", "30000/1001", "none"). */
  value: string;
  /** The first file's value. */
  first: string;
  stream?: 'video' | 'audio';
  /** The stream's number among its kind, when not the first. */
  track?: number;
}

/** An input of the merge list (from the second on) compared with the first. */
export interface MergeComparison {
  /** Position in the list, from 1. */
  input: number;
  name: string;
  differences: MergeDifference[];
}

/** The name of one validation check. */
export type ValidationCheckName =
  | 'output_count'
  | 'duration_total'
  | 'frame_total'
  | 'probe'
  | 'size_limit'
  | 'av_drift'
  | 'boundary'
  | 'frames'
  | 'duration'
  | 'decode_start'
  | 'decode_end';

/**
 * One check and the values it compared: seconds, bytes or frames; an
 * expected output count may be a range such as "9..=10", a probe's actual
 * value the media kind.
 */
export interface ValidationCheck {
  check: ValidationCheckName;
  expected?: number | string;
  actual?: number | string;
  tolerance?: number;
  limit?: number;
  start?: number;
  seconds?: number;
  passed: boolean;
}

/** The checks of one output file. */
export interface OutputValidation {
  name: string;
  duration: number;
  size: number;
  checks: ValidationCheck[];
}

/** What the validation of a completed task's outputs measured. */
export interface ValidationReport {
  /** The size split's attempts; null for other operations. */
  attempts: number | null;
  /** The checks over all outputs, in the order they ran. */
  checks: ValidationCheck[];
  /** One entry per output file, in name order. */
  outputs: OutputValidation[];
}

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
  /** Only on a completed task. */
  validation?: ValidationReport;
}
