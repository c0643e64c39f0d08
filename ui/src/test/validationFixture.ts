// Validation reports in the shape completed snapshots carry them.
import type { ValidationReport } from '../types';

/** A size split: the attempts, the whole-task checks, one output with every check. */
export const sizeSplitReport: ValidationReport = {
  attempts: 2,
  checks: [
    { check: 'output_count', expected: '9..=10', actual: 10, passed: true },
    { check: 'duration_total', expected: 420.0, actual: 420.02, tolerance: 6.3, passed: true },
    { check: 'frame_total', expected: 12600, actual: 12600, passed: true },
  ],
  outputs: [
    {
      name: 'part_001.mp4',
      duration: 42.0,
      size: 209000000,
      checks: [
        { check: 'probe', actual: 'video', passed: true },
        { check: 'size_limit', limit: 209715200, actual: 209000000, passed: true },
        { check: 'av_drift', actual: 0.021, limit: 0.25, passed: true },
        { check: 'boundary', expected: 42.0, actual: 42.0, tolerance: 0.25, passed: true },
        { check: 'frames', actual: 1260, passed: true },
        { check: 'decode_start', start: 0.0, seconds: 0.5, passed: true },
        { check: 'decode_end', start: 41.5, seconds: 0.5, passed: true },
      ],
    },
  ],
};

/** A merge: no attempts, one output checked against the inputs' total. */
export const mergeReport: ValidationReport = {
  attempts: null,
  checks: [{ check: 'output_count', expected: '1', actual: 1, passed: true }],
  outputs: [
    {
      name: 'merged.mp4',
      duration: 90.04,
      size: 3145728,
      checks: [
        { check: 'probe', actual: 'video', passed: true },
        { check: 'duration', expected: 90.0, actual: 90.04, tolerance: 0.5, passed: true },
        { check: 'decode_start', start: 0, seconds: 0.5, passed: true },
        { check: 'decode_end', start: 89.54, seconds: 0.5, passed: true },
      ],
    },
  ],
};
