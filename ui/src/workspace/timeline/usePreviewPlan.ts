// Plans the split in the background while the user sets it up, so the
// timeline shows where the cuts will fall before Start is pressed. The plan
// is only looked at: Start plans afresh as always.
//
// One planning call runs at a time (a silence plan decodes the whole audio);
// edits made meanwhile are planned once it answers, with their latest values.
// A changed file drops the preview, and answers for an older file or for
// values that have changed since are never shown as current.

import { useEffect, useRef, useState } from 'react';
import { call, callSplit, type SplitRequest } from '../../commands';
import { normalizeError } from '../../errors';
import type { AppError } from '../../types';
import type { Plan } from '../../types';

/** Quiet time after the last edit before planning; a silence plan costs a whole decode. */
export const PREVIEW_DELAY_MS = 300;
export const SILENCE_PREVIEW_DELAY_MS = 700;

export interface PreviewPlan {
  /** The last plan answered for this file, possibly for older values. */
  plan: Plan | null;
  /** The last planning error for the current values (a refusal such as a part longer than the file). */
  error: AppError | null;
  /** The plan (or error) answers the current values. */
  fresh: boolean;
  /** A planning call for this file is under way or waiting. */
  pending: boolean;
}

interface Answer {
  path: string;
  /** The values the last answer (a plan or a refusal) was for. */
  key: string;
  plan: Plan | null;
  /** The values `plan` was made for: after a refusal, older ones. */
  planKey: string | null;
  error: AppError | null;
}

/**
 * `request` is the planning call for the current values, or null when there
 * is nothing to plan; `enabled` false holds planning back (while a task runs,
 * or when there is no timeline to show the cuts on).
 */
// The last answer outlives the view, so coming back from another view does
// not plan again (a silence plan decodes the whole audio).
let kept: Answer | null = null;

export function usePreviewPlan(
  path: string | null,
  request: SplitRequest | null,
  enabled: boolean,
  known: Plan | null = null,
): PreviewPlan {
  const key = request ? JSON.stringify(request) : '';
  const [answer, setAnswer] = useState<Answer | null>(() => (kept && kept.path === path ? kept : null));
  const [waiting, setWaiting] = useState<string | null>(null);
  const inflight = useRef<{ path: string; key: string } | null>(null);
  const wanted = useRef<{ path: string; key: string; request: SplitRequest } | null>(null);
  const answerKeyRef = useRef<string | null>(null);
  answerKeyRef.current = answer && answer.path === path ? answer.key : null;

  useEffect(() => {
    if (answer) kept = answer;
    else if (!path) kept = null; // no file (removed, or none yet): nothing to come back to
  }, [answer, path]);

  // A plan made by Start for the current values is this preview's answer:
  // planning them again in the background would only repeat the work.
  useEffect(() => {
    if (known && path && key) setAnswer({ path, key, plan: known, planKey: key, error: null });
  }, [known, path, key]);

  // A new file: nothing of the old one's preview is kept, nor waited for.
  useEffect(() => {
    setAnswer((current) => (current && current.path === path ? current : null));
    inflight.current = null;
    wanted.current = null;
    setWaiting(null);
  }, [path]);

  useEffect(() => {
    if (!path || !request || !enabled) {
      wanted.current = null;
      setWaiting(null);
      return undefined;
    }
    const target = { path, key, request };
    wanted.current = target;
    setWaiting(key);

    const run = (job: { path: string; key: string; request: SplitRequest }) => {
      inflight.current = { path: job.path, key: job.key };
      callSplit(call, job.request).then(
        (plan) => finish(job, plan, null),
        (failure) => finish(job, null, normalizeError(failure)),
      );
    };
    const finish = (job: { path: string; key: string }, plan: Plan | null, error: AppError | null) => {
      const current = inflight.current;
      // An answer for a file that is no longer shown is dropped with its call.
      if (!current || current.path !== job.path || current.key !== job.key) return;
      inflight.current = null;
      setAnswer((previous) => {
        if (plan) return { path: job.path, key: job.key, plan, planKey: job.key, error: null };
        // A refusal keeps the last plan's marks on screen, faded, next to its message.
        const kept = previous?.path === job.path ? previous : null;
        return { path: job.path, key: job.key, plan: kept?.plan ?? null, planKey: kept?.planKey ?? null, error };
      });
      const next = wanted.current;
      if (next && next.path === job.path && next.key !== job.key) run(next);
      else if (next?.key === job.key) setWaiting(null);
    };

    const delay = request.command === 'plan_split_silence' ? SILENCE_PREVIEW_DELAY_MS : PREVIEW_DELAY_MS;
    const timer = setTimeout(() => {
      if (wanted.current !== target) return;
      if (answerKeyRef.current === key) {
        setWaiting(null);
        return;
      }
      if (inflight.current && inflight.current.path === path) return; // planned when that call answers
      run(target);
    }, delay);
    return () => clearTimeout(timer);
    // `request` is described completely by `key`.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [path, key, enabled]);

  const mine = answer && answer.path === path ? answer : null;
  const answered = mine !== null && mine.key === key;
  return {
    plan: mine?.plan ?? null,
    error: answered ? mine.error : null,
    fresh: mine !== null && mine.planKey === key,
    pending: enabled && request !== null && (waiting === key || inflight.current !== null) && !answered,
  };
}
