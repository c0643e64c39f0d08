// The split queue: every listed file with its state (waiting, planned,
// refused with the reason, running with its progress, done with its parts),
// the question after a cancelled file, and the summary once all are done.

import { useId } from 'react';
import { displayError } from '../errors';
import { formatDuration } from '../format';
import { useI18n } from '../i18n/I18nProvider';
import type { Translate } from '../i18n/translate';
import type { MediaFile } from '../types';
import { queueSummary, type QueueItem } from './state';
import { OpenFolderButton } from '../components/TaskCard';

interface QueueListProps {
  files: MediaFile[];
  queue: QueueItem[] | null;
  removeDisabled: boolean;
  onRemove: (path: string) => void;
}

function percentOf(item: QueueItem): number {
  const raw = item.task && Number.isFinite(item.task.progress) ? item.task.progress : 0;
  return Math.min(100, Math.max(0, Math.round(raw * 100)));
}

function statusText(item: QueueItem | undefined, t: Translate): string {
  if (!item) return t('queue.status.waiting');
  switch (item.status) {
    case 'planned':
      return t('queue.status.planned', { count: item.plan?.estimatedOutputCount ?? 0 });
    case 'running':
      return t('queue.status.running', { percent: percentOf(item) });
    case 'completed':
      return t('queue.status.completed', { count: item.task?.outputs?.length ?? 0 });
    case 'refused':
      return '';
    default:
      return t(`queue.status.${item.status}`);
  }
}

export function QueueList({ files, queue, removeDisabled, onRemove }: QueueListProps) {
  const { t, locale } = useI18n();
  const titleId = useId();
  return (
    <section className="card queue" aria-labelledby={titleId} data-testid="split-queue">
      <h2 className="queue__title" id={titleId}>
        {t('queue.title', { count: files.length })}
      </h2>
      <ol className="queue__list">
        {files.map((file, index) => {
          const item = queue?.[index];
          const refusal = item?.error ? displayError(item.error, locale) : null;
          return (
            <li
              key={file.path}
              className={`queue__row is-${item?.status ?? 'waiting'}`}
              data-testid="queue-row"
              data-status={item?.status ?? 'waiting'}
            >
              <span className="queue__index" aria-hidden="true">
                {index + 1}
              </span>
              <span className="queue__name" title={file.path}>
                {file.name}
              </span>
              <span className="queue__duration">{formatDuration(file.durationSeconds)}</span>
              <span className="queue__status" data-testid="queue-status">
                {refusal ? (
                  <span className="queue__refusal" title={refusal.suggestion}>
                    {refusal.message}
                    {refusal.suggestion ? ` ${refusal.suggestion}` : ''}
                  </span>
                ) : (
                  statusText(item, t)
                )}
              </span>
              {!queue && (
                <button
                  type="button"
                  className="icon-button"
                  disabled={removeDisabled}
                  aria-label={t('queue.remove', { name: file.name })}
                  title={t('queue.remove', { name: file.name })}
                  onClick={() => onRemove(file.path)}
                  data-testid="queue-remove"
                >
                  ×
                </button>
              )}
            </li>
          );
        })}
      </ol>
    </section>
  );
}

interface QueueAskProps {
  remaining: number;
  onStop: () => void;
  onContinue: () => void;
}

/** After a queued file was cancelled: stop the rest too, or go on with the next. */
export function QueueAsk({ remaining, onStop, onContinue }: QueueAskProps) {
  const { t } = useI18n();
  const textId = useId();
  return (
    <section className="card status-card queue-ask" role="alertdialog" aria-labelledby={textId} data-testid="queue-ask">
      <span className="status-card__text" id={textId}>
        {t('queue.ask', { count: remaining })}
      </span>
      <button type="button" className="button button--secondary" onClick={onContinue} data-testid="queue-continue">
        {t('queue.ask.continue')}
      </button>
      <button type="button" className="button button--primary" onClick={onStop} data-testid="queue-stop" autoFocus>
        {t('queue.ask.stop')}
      </button>
    </section>
  );
}

interface QueueSummaryProps {
  queue: QueueItem[];
  onOpenFolder: () => void;
}

/** The one summary once the queue has run. */
export function QueueSummary({ queue, onOpenFolder }: QueueSummaryProps) {
  const { t } = useI18n();
  const summary = queueSummary(queue);
  const rest = summary.files - summary.completed;
  return (
    <section className="card task-card is-completed queue-summary" role="status" data-testid="queue-summary">
      <div className="task-card__head">
        <h2 className="task-card__title">
          {t('queue.summary', { count: summary.files, completed: summary.completed, parts: summary.parts })}
          {rest > 0 && <span className="queue-summary__rest"> · {t('queue.summary.rest', { count: rest })}</span>}
        </h2>
        {summary.completed > 0 && <OpenFolderButton onClick={onOpenFolder} />}
      </div>
    </section>
  );
}
