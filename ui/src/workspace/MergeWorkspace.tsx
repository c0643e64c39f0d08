import { useEffect, useRef } from 'react';
import { ErrorNote } from '../components/ErrorNote';
import { MediaCard } from '../components/MediaCard';
import { Segmented } from '../components/Segmented';
import { Toggle } from '../components/Toggle';
import { PathLine } from '../components/PathLine';
import { PlanningStatus } from '../components/PlanningStatus';
import { TaskCard } from '../components/TaskCard';
import { useDockPadding } from '../components/useDockPadding';
import { useFocusAfterImport } from '../components/useFocusAfterImport';
import { UploadIcon } from '../components/icons';
import { formatDuration } from '../format';
import { useI18n } from '../i18n/I18nProvider';
import { asComparison, differencesDetail, differencesText } from '../mergeTexts';
import type { MergeDifference, MergeMode } from '../types';
import type { WorkspaceController } from './controller';
import { hasFiles, isEmpty, isLoading, isLocked, isPlanning, shownPlan, shownTask, type MergeState } from './state';

interface MergeWorkspaceProps {
  state: MergeState;
  controller: WorkspaceController;
}

export function MergeWorkspace({ state, controller }: MergeWorkspaceProps) {
  const { t } = useI18n();
  const locked = isLocked(state);
  const planning = isPlanning(state);
  const task = shownTask(state);
  const plan = shownPlan(state);
  const files = state.files;
  const total = files.reduce(
    (sum, file) => sum + (Number.isFinite(file.durationSeconds) ? file.durationSeconds : 0),
    0,
  );
  const focus = useRowFocus(files.map((file) => file.path));
  const marks = fastMergeMarks(state);
  const showIncompatible = marks.size > 0 && !locked && task === null;
  useFocusAfterImport(files.length > 0, isLoading(state), focusAddFiles);
  const dockRef = useDockPadding<HTMLDivElement>();

  return (
    <div className="workspace workspace--docked" data-testid="merge-workspace">
      <div className="workspace__body">
        <header className="workspace__header">
          <h1>{t('task.merge.title')}</h1>
          <p className="workspace__description">{t('task.merge.description')}</p>
        </header>

        {isEmpty(state) && (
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

        {isLoading(state) && <div className="loading-area" aria-hidden="true" />}

        {hasFiles(state) && (
          <>
            <ol className="merge-list" data-testid="merge-list" ref={focus.listRef}>
              {files.map((file, index) => (
                <li
                  className={`merge-row${marks.has(file.path) ? ' is-marked' : ''}`}
                  key={file.path}
                  data-path={file.path}
                  data-testid="merge-row"
                >
                  <span className="merge-row__index">{index + 1}</span>
                  <div className="merge-row__body">
                    <MediaCard
                      file={file}
                      removeDisabled={locked}
                      onRemove={() => {
                        focus.afterRemoval(file.path);
                        controller.removeFile('merge', file.path);
                      }}
                    />
                    {marks.has(file.path) && (
                      <p className="merge-row__mark" data-testid="merge-mark">
                        <span className="merge-row__mark-icon" aria-hidden="true">
                          !
                        </span>
                        <span>
                          <span className="visually-hidden">{t('merge.mark.label')}: </span>
                          {differencesText(marks.get(file.path)!, t)}
                        </span>
                      </p>
                    )}
                    {marks.has(file.path) && differencesDetail(marks.get(file.path)!, t) && (
                      <p className="merge-row__detail" data-testid="merge-mark-detail">
                        {differencesDetail(marks.get(file.path)!, t)}
                      </p>
                    )}
                  </div>
                  <span className="merge-row__moves">
                    <button
                      type="button"
                      className="icon-button"
                      disabled={locked || index === 0}
                      aria-label={t('action.moveUp', { name: file.name })}
                      title={t('action.moveUp', { name: file.name })}
                      onClick={() => {
                        focus.afterMove(file.path, index - 1 === 0 ? 'down' : 'up');
                        controller.moveFile(file.path, -1);
                      }}
                      data-testid="merge-move-up"
                    >
                      <span aria-hidden="true">↑</span>
                    </button>
                    <button
                      type="button"
                      className="icon-button"
                      disabled={locked || index === files.length - 1}
                      aria-label={t('action.moveDown', { name: file.name })}
                      title={t('action.moveDown', { name: file.name })}
                      onClick={() => {
                        focus.afterMove(file.path, index + 1 === files.length - 1 ? 'up' : 'down');
                        controller.moveFile(file.path, 1);
                      }}
                      data-testid="merge-move-down"
                    >
                      <span aria-hidden="true">↓</span>
                    </button>
                  </span>
                </li>
              ))}
            </ol>

            <div className="merge-add">
              <button
                type="button"
                className="button button--secondary"
                disabled={locked}
                onClick={() => void controller.chooseFiles('merge')}
                data-testid="merge-add-files"
              >
                {t('action.addFiles')}
              </button>
              <button
                type="button"
                className="button button--secondary"
                disabled={locked}
                onClick={() => void controller.chooseFolder()}
                data-testid="merge-add-folder"
              >
                {t('action.addFolder')}
              </button>
            </div>

            <section className="card controls" data-testid="merge-controls">
              <Segmented<MergeMode>
                label={t('control.processingMode')}
                name="merge-mode"
                value={state.processingMode}
                disabled={locked}
                options={[
                  { value: 'fast', label: t('control.fast'), hint: t('merge.mode.fast.hint') },
                  { value: 'compatible', label: t('control.compatible'), hint: t('merge.mode.compatible.hint') },
                ]}
                onChange={(mode) => controller.edit('merge', { processingMode: mode })}
              />
              <Toggle
                label={t('merge.chapterPerInput')}
                hint={t('merge.chapterPerInput.hint')}
                checked={state.chapterPerInput}
                disabled={locked}
                testId="merge-chapter-per-input"
                onChange={(chapterPerInput) => controller.edit('merge', { chapterPerInput })}
              />
            </section>
          </>
        )}
      </div>

      {hasFiles(state) && (
        <div className="workspace__dock" ref={dockRef} data-testid="merge-dock">
          <div className="dock__slot">
            {planning ? (
              <PlanningStatus
                text={t('status.checkingMerge')}
                stopLabel={t('action.stopPlanning')}
                onStop={() => controller.abandonPlanning('merge')}
                testId="merge-planning"
              />
            ) : task ? (
              <TaskCard
                task={task}
                runningTitle={t('task.running.merge')}
                completedTitle={t('task.completed.merge')}
                onCancel={() => void controller.cancel('merge')}
                onOpenFolder={() => void controller.openOutput('merge')}
              />
            ) : showIncompatible ? (
              <section className="card incompatible-card" role="status" data-testid="merge-incompatible">
                <div className="incompatible-card__text">
                  <h2 className="incompatible-card__title">{t('merge.incompatible.title', { count: marks.size })}</h2>
                  <p className="incompatible-card__hint">{t('merge.incompatible.hint')}</p>
                </div>
                <button
                  type="button"
                  className="button button--primary"
                  onClick={() => void controller.mergeCompatible()}
                  data-testid="merge-compatible"
                >
                  {t('action.mergeCompatible')}
                </button>
              </section>
            ) : (
              <>
                {state.error && <ErrorNote error={state.error} testId="merge-error" />}
                {plan && (
                  <section className="card plan-card plan-card--action" data-testid="merge-plan">
                    <PathLine template={t('plan.output')} path={plan.output} testId="merge-plan-output" />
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
              </>
            )}
          </div>
          {task?.state !== 'running' && (
            <div className="action-bar action-bar--split">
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
                {t('action.checkMerge')}
              </button>
            </div>
          )}
        </div>
      )}
    </div>
  );
}

/**
 * The files a fast merge could not join, by path, with what differs from the
 * first file: from the comparison of the list as it stands, and from the
 * service's refusal when the check found one. Compatible mode conforms every
 * file, so nothing is marked there.
 */
function fastMergeMarks(state: MergeState): Map<string, MergeDifference[]> {
  const marks = new Map<string, MergeDifference[]>();
  if (state.processingMode !== 'fast') return marks;
  const files = state.files;
  const current = state.comparison;
  if (current && current.paths.length === files.length && current.paths.every((p, i) => p === files[i].path)) {
    for (const c of current.inputs) {
      const file = files[c.input - 1];
      if (file && c.differences.length > 0) marks.set(file.path, c.differences);
    }
  }
  const refused = state.error?.code === 'MERGE_INCOMPATIBLE' ? asComparison(state.error.details) : null;
  const file = refused ? files[refused.input - 1] : undefined;
  if (refused && file && file.name === refused.name && refused.differences.length > 0 && !marks.has(file.path)) {
    marks.set(file.path, refused.differences);
  }
  return marks;
}

const focusAddFiles = () => document.querySelector<HTMLElement>('[data-testid="merge-add-files"]');

/**
 * Keeps keyboard focus where the user expects it while rows move and go:
 * on the moved row's arrow (the other arrow once the row reaches an end),
 * and on the next row's remove button after a removal (the add button when
 * the list is left empty, or the previous row when the last one went).
 */
function useRowFocus(paths: string[]) {
  const listRef = useRef<HTMLOListElement>(null);
  const pending = useRef<{ path: string; target: 'up' | 'down' | 'remove' } | null>(null);
  const key = paths.join('\n');
  useEffect(() => {
    const want = pending.current;
    const list = listRef.current;
    pending.current = null;
    if (!want || !list) return;
    const row = Array.from(list.querySelectorAll<HTMLElement>('[data-path]')).find(
      (el) => el.dataset.path === want.path,
    );
    const selector =
      want.target === 'up'
        ? '[data-testid="merge-move-up"]'
        : want.target === 'down'
          ? '[data-testid="merge-move-down"]'
          : '[data-testid="media-remove"]';
    row?.querySelector<HTMLElement>(selector)?.focus();
  }, [key]);
  return {
    listRef,
    afterMove(path: string, target: 'up' | 'down') {
      pending.current = { path, target };
    },
    afterRemoval(path: string) {
      const index = paths.indexOf(path);
      const next = paths[index + 1] ?? paths[index - 1];
      if (next) {
        pending.current = { path: next, target: 'remove' };
      } else {
        // The list empties: the empty area's first button takes the focus.
        setTimeout(() => document.querySelector<HTMLElement>('[data-testid="merge-choose-files"]')?.focus(), 0);
      }
    },
  };
}
