import { MediaCard } from '../components/MediaCard';
import { Segmented } from '../components/Segmented';
import { TaskCard } from '../components/TaskCard';
import { UploadIcon } from '../components/icons';
import { formatDuration } from '../format';
import { useI18n } from '../i18n/I18nProvider';
import type { ProcessingMode } from '../types';
import { isLocked, isRunning, type WorkspaceController, type WorkspaceState } from './controller';

interface MergeWorkspaceProps {
  state: WorkspaceState;
  controller: WorkspaceController;
}

export function MergeWorkspace({ state, controller }: MergeWorkspaceProps) {
  const { t } = useI18n();
  const locked = isLocked(state);
  const running = isRunning(state);
  const completed = state.task?.state === 'completed';
  const files = state.files;
  const total = files.reduce(
    (sum, file) => sum + (Number.isFinite(file.durationSeconds) ? file.durationSeconds : 0),
    0,
  );
  const showPlan = state.plan !== null && !state.planning && !state.starting && !running && !completed;
  const showTask = state.task !== null && (running || completed);

  return (
    <div className="workspace" data-testid="merge-workspace">
      <header className="workspace__header">
        <h1>{t('task.merge.title')}</h1>
        <p className="workspace__description">{t('task.merge.description')}</p>
      </header>

      {files.length === 0 && !state.loading && (
        <div className="empty-area" data-testid="merge-empty">
          <span className="empty-area__icon">
            <UploadIcon />
          </span>
          <span className="empty-area__title">{t('empty.chooseFileOrFolder')}</span>
          <span className="empty-area__hint">{t('empty.chooseFileOrFolderHint')}</span>
          <span className="empty-area__buttons">
            <button
              type="button"
              className="button button--primary"
              onClick={() => void controller.chooseFiles('merge')}
              data-testid="merge-choose-files"
            >
              {t('empty.chooseFile')}
            </button>
            <button
              type="button"
              className="button button--secondary"
              onClick={() => void controller.chooseFolder()}
              data-testid="merge-choose-folder"
            >
              {t('empty.chooseFolder')}
            </button>
          </span>
          <span className="empty-area__note">{t('empty.dragHint')}</span>
        </div>
      )}

      {state.loading && <div className="loading-area" aria-hidden="true" />}

      {files.length > 0 && !state.loading && (
        <>
          <ol className="merge-list" data-testid="merge-list">
            {files.map((file, index) => (
              <li className="merge-row" key={`${file.path}-${index}`} data-testid="merge-row">
                <span className="merge-row__index">{index + 1}</span>
                <MediaCard file={file} removeDisabled={locked} onRemove={() => controller.removeFile('merge', index)} />
                <span className="merge-row__moves">
                  <button
                    type="button"
                    className="icon-button"
                    disabled={locked || index === 0}
                    onClick={() => controller.moveFile(index, -1)}
                    data-testid="merge-move-up"
                  >
                    ↑
                  </button>
                  <button
                    type="button"
                    className="icon-button"
                    disabled={locked || index === files.length - 1}
                    onClick={() => controller.moveFile(index, 1)}
                    data-testid="merge-move-down"
                  >
                    ↓
                  </button>
                </span>
              </li>
            ))}
          </ol>

          <section className="card controls" data-testid="merge-controls">
            <Segmented<ProcessingMode>
              label={t('control.processingMode')}
              name="merge-mode"
              value={state.processingMode}
              disabled={locked}
              options={[
                { value: 'fast', label: t('control.fast') },
                { value: 'compatible', label: t('control.compatible') },
              ]}
              onChange={(mode) => controller.edit('merge', { processingMode: mode })}
            />
            <div className="controls__footer">
              <span className="merge-summary" data-testid="merge-summary">
                {t('merge.summary', { count: files.length, duration: formatDuration(total) })}
              </span>
              <button
                type="button"
                className="button button--secondary"
                disabled={locked || files.length < 2}
                onClick={() => void controller.checkMerge()}
                data-testid="merge-check"
              >
                {state.planning && <span className="spinner spinner--small" aria-hidden="true" />}
                {t('action.checkMerge')}
              </button>
            </div>
          </section>

          {showPlan && state.plan && (
            <section className="card plan-card plan-card--action" data-testid="merge-plan">
              <div className="plan-card__output" title={state.plan.output}>
                {t('plan.output', { path: state.plan.output })}
              </div>
              <button
                type="button"
                className="button button--primary button--large"
                onClick={() => void controller.startMerge()}
                data-testid="merge-start"
              >
                {t('action.startMerge')}
              </button>
            </section>
          )}

          {showTask && state.task && (
            <TaskCard
              task={state.task}
              runningTitle={t('task.running.merge')}
              completedTitle={t('task.completed.merge')}
              onCancel={() => void controller.cancel('merge')}
              onOpenFolder={() => void controller.openOutput('merge')}
            />
          )}
        </>
      )}
    </div>
  );
}
