// The rules that raise toasts from what the workspaces and the settings report.
import { useEffect, useRef } from 'react';
import { displayError } from '../errors';
import type { AppError } from '../types';
import type { Locale } from '../i18n/catalog';
import type { Translate } from '../i18n/translate';
import type { SettingsFailure } from '../settings/SettingsProvider';
import { isLoading, taskOf, type WorkspaceId, type WorkspacesState } from '../workspace/state';
import type { ToastInput } from './toastList';

interface Seen {
  error: AppError | null;
  readingId: number | null;
  taskState: string | null;
}

interface ToastRuleInputs {
  workspaces: WorkspacesState;
  settingsError: SettingsFailure | null;
  locale: Locale;
  t: Translate;
  pushToast: (input: ToastInput) => number;
  dismissToast: (id: number) => void;
}

const WORKSPACES: WorkspaceId[] = ['split', 'merge'];

export function useToastRules({ workspaces, settingsError, locale, t, pushToast, dismissToast }: ToastRuleInputs) {
  const seen = useRef<Record<WorkspaceId, Seen>>({
    split: { error: null, readingId: null, taskState: null },
    merge: { error: null, readingId: null, taskState: null },
  });
  const seenSettingsError = useRef<SettingsFailure | null>(null);
  // The texts are taken when a toast is raised; a language change later does
  // not raise anything by itself.
  const latest = useRef({ locale, t });
  latest.current = { locale, t };

  const { split, merge } = workspaces;
  useEffect(() => {
    const { locale: loc, t: tr } = latest.current;
    for (const id of WORKSPACES) {
      const state = workspaces[id];
      const memory = seen.current[id];

      // The reading toast goes first, so that the error of a failed import
      // does not push out an older toast in favour of one about to leave.
      const loading = isLoading(state);
      const task = taskOf(state);
      if (loading && memory.readingId === null) {
        memory.readingId = pushToast({ kind: 'info', title: tr('toast.reading'), duration: 0 });
      } else if (!loading && memory.readingId !== null) {
        dismissToast(memory.readingId);
        memory.readingId = null;
      }

      if (state.error !== memory.error) {
        memory.error = state.error;
        if (state.error) {
          const shown = displayError(state.error, loc);
          pushToast({ kind: 'error', title: shown.message, message: shown.suggestion || undefined });
        }
      }

      const taskState = task ? String(task.state) : null;
      if (taskState !== memory.taskState) {
        memory.taskState = taskState;
        if (taskState === 'completed') {
          pushToast({
            kind: 'success',
            title: tr(id === 'merge' ? 'toast.mergeComplete' : 'toast.splitComplete'),
            message: tr('toast.generated', { count: task?.outputs?.length ?? 0 }),
          });
        } else if (taskState === 'cancelled') {
          pushToast({ kind: 'info', title: tr('toast.cancelled') });
        }
      }
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [split, merge, pushToast, dismissToast]);

  useEffect(() => {
    if (settingsError === seenSettingsError.current) return;
    seenSettingsError.current = settingsError;
    if (!settingsError) return;
    const { t: tr } = latest.current;
    pushToast({
      kind: 'error',
      title: tr(settingsError.operation === 'load' ? 'settings.loadFailed' : 'settings.saveFailed'),
      message: tr('error.UNKNOWN.suggestion'),
    });
  }, [settingsError, pushToast]);
}
