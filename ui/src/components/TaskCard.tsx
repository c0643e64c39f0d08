import { useEffect, useRef } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import type { TaskSnapshot } from '../types';
import { CheckedSection } from './CheckedSection';
import { CheckIcon, FolderIcon } from './icons';
import type { Ref } from 'react';

interface TaskCardProps {
  task: TaskSnapshot;
  runningTitle: string;
  completedTitle: string;
  onCancel: () => void;
  onOpenFolder: () => void;
}

/** Progress of the workspace's task while it runs, and its result once completed. */
export function TaskCard({ task, runningTitle, completedTitle, onCancel, onOpenFolder }: TaskCardProps) {
  const { t } = useI18n();
  const running = task.state === 'running';
  const raw = typeof task.progress === 'number' && Number.isFinite(task.progress) ? task.progress : 0;
  const percent = Math.min(100, Math.max(0, Math.round(raw * 100)));
  const hasOutputs = Array.isArray(task.outputs) && task.outputs.length > 0;
  const openRef = useRef<HTMLButtonElement>(null);
  const cardRef = useRef<HTMLElement>(null);
  useEffect(() => {
    // When the task ends, the focus (left on the vanished Cancel button, or on
    // nothing) goes to the result's Open folder button.
    if (running) return;
    const active = document.activeElement;
    if (!active || active === document.body || cardRef.current?.contains(active)) openRef.current?.focus();
  }, [running]);
  return (
    <section
      ref={cardRef}
      className={`card task-card${running ? ' is-running' : ' is-completed'}`}
      data-testid="task-card"
    >
      <div className="task-card__head">
        <h2 className="task-card__title">
          {!running && (
            <span className="task-card__done">
              <CheckIcon />
            </span>
          )}
          {running ? runningTitle : completedTitle}
        </h2>
        {running && (
          <button type="button" className="button button--secondary" onClick={onCancel} data-testid="task-cancel">
            {t('action.cancel')}
          </button>
        )}
        {!running && hasOutputs && <OpenFolderButton ref={openRef} onClick={onOpenFolder} />}
      </div>
      <div
        className="progress"
        role="progressbar"
        aria-label={t('progress.aria')}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
        data-testid="task-progress"
      >
        <div className="progress__fill" style={{ width: `${percent}%` }} />
      </div>
      <div className="task-card__percent" data-testid="task-percent" aria-hidden="true">
        {percent}%
      </div>
      {/* Screen readers hear the progress in quarters, and the end once, not every percent. */}
      <span className="visually-hidden" role="status" data-testid="task-announce">
        {running ? `${runningTitle} ${Math.floor(percent / 25) * 25}%` : completedTitle}
      </span>
      {!running && task.validation && <CheckedSection report={task.validation} />}
    </section>
  );
}

/** The result's way to its files. */
export function OpenFolderButton({ ref, onClick }: { ref?: Ref<HTMLButtonElement>; onClick: () => void }) {
  const { t } = useI18n();
  return (
    <button
      ref={ref}
      type="button"
      className="button button--secondary"
      onClick={onClick}
      data-testid="task-open-folder"
    >
      <FolderIcon />
      {t('action.openFolder')}
    </button>
  );
}
