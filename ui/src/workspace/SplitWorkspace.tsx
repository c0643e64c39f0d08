import { useId, useMemo } from 'react';
import { MediaCard } from '../components/MediaCard';
import { PathLine } from '../components/PathLine';
import { PlanningStatus } from '../components/PlanningStatus';
import { NumberField } from '../components/NumberField';
import { Segmented } from '../components/Segmented';
import { TaskCard } from '../components/TaskCard';
import { useFocusAfterImport } from '../components/useFocusAfterImport';
import { UploadIcon } from '../components/icons';
import { useI18n } from '../i18n/I18nProvider';
import { useSettings } from '../settings/SettingsProvider';
import type { ProcessingMode, SplitMethod } from '../types';
import { isLocked, isRunning, MIB, splitRequest, type WorkspaceController, type WorkspaceState } from './controller';
import { predictionText, TimelineCard } from './timeline/TimelineCard';
import { usePreviewPlan } from './timeline/usePreviewPlan';
import { useTimeline } from './timeline/useTimeline';

interface SplitWorkspaceProps {
  state: WorkspaceState;
  controller: WorkspaceController;
}

export function SplitWorkspace({ state, controller }: SplitWorkspaceProps) {
  const { t, locale } = useI18n();
  const { settings } = useSettings();
  const ids = useId();
  const file = state.files[0];
  const locked = isLocked(state);
  const running = isRunning(state);
  const completed = state.task?.state === 'completed';
  const silenceVideo = state.splitMethod === 'silence' && file?.kind === 'video';
  const showPlan = !state.planning && !state.starting && !running && !completed;
  const showTask = state.task !== null && (running || completed);
  const canStart = !state.planning && !state.starting && !running;
  const start = () => {
    if (canStart) void controller.startSplit();
  };
  useFocusAfterImport(file !== undefined, state.loading, focusStart);
  // The timeline of the loaded file, and a plan made in the background for
  // the current values so that it shows where the cuts will fall. Planning
  // in the background waits for a timeline to show the cuts on.
  const path = file && !state.loading ? file.path : null;
  const timeline = useTimeline(path);
  const previewRequest = useMemo(
    () => (file ? splitRequest(state, file, settings.outputDirectory) : null),
    // The request depends on these values only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [
      file,
      state.splitMethod,
      state.splitSeconds,
      state.splitMaxBytes,
      state.silenceThresholdDb,
      state.minimumSilenceSeconds,
      state.processingMode,
      settings.outputDirectory,
    ],
  );
  const preview = usePreviewPlan(path, previewRequest, timeline.timeline !== null && !locked && !running);
  // A plan made by Start answers the current values; otherwise the background one.
  const shownPlan = state.plan ?? (preview.fresh ? preview.plan : null);
  const timelinePlan = state.plan ?? preview.plan;
  const prediction = timelinePlan?.prediction ?? null;
  const planningText = t(state.splitMethod === 'silence' ? 'status.analyzingSilence' : 'status.planningSplit');

  return (
    <div className="workspace" data-testid="split-workspace">
      <header className="workspace__header">
        <h1>{t('task.split.title')}</h1>
        <p className="workspace__description">{t('task.split.description')}</p>
      </header>

      {!file && !state.loading && (
        <button
          type="button"
          className="empty-area empty-area--clickable"
          onClick={() => void controller.chooseFiles('split')}
          data-testid="split-choose"
        >
          <span className="empty-area__icon">
            <UploadIcon />
          </span>
          <span className="empty-area__title">{t('empty.chooseOneFile')}</span>
          <span className="empty-area__hint">{t('empty.chooseOneFileHint')}</span>
          <span className="empty-area__note">{t('empty.supported')}</span>
        </button>
      )}

      {state.loading && <div className="loading-area" aria-hidden="true" />}

      {file && !state.loading && (
        <>
          <div className="media-frame">
            <MediaCard file={file} removeDisabled={locked} onRemove={() => controller.removeFile('split', file.path)} />
          </div>

          <TimelineCard
            file={file}
            view={timeline}
            prediction={prediction}
            predictionFresh={state.plan !== null || preview.fresh}
            predicting={preview.pending}
            predictionError={state.plan ? null : preview.error}
          />

          <section className="card controls" data-testid="split-controls">
            <Segmented<ProcessingMode>
              label={t('control.processingMode')}
              name="split-mode"
              value={state.processingMode}
              disabled={locked}
              options={[
                { value: 'fast', label: t('control.fast'), disabled: silenceVideo },
                { value: 'compatible', label: t('control.compatible') },
              ]}
              onChange={(mode) => controller.edit('split', { processingMode: mode })}
            />
            <Segmented<SplitMethod>
              label={t('control.splitMethod')}
              name="split-method"
              value={state.splitMethod}
              disabled={locked}
              options={[
                { value: 'time', label: t('control.time') },
                { value: 'size', label: t('control.size') },
                { value: 'silence', label: t('control.silence') },
              ]}
              onChange={(method) => controller.changeMethod(method)}
            />

            {state.splitMethod === 'time' && (
              <div className="control-row">
                <label className="control-label" htmlFor={`${ids}-seconds`}>
                  {t('control.each')}
                </label>
                <NumberField
                  id={`${ids}-seconds`}
                  value={state.splitSeconds}
                  min={1}
                  step={1}
                  disabled={locked}
                  unit={t('control.seconds')}
                  testId="split-seconds"
                  onEnter={start}
                  onChange={(n) => controller.edit('split', { splitSeconds: n })}
                />
              </div>
            )}

            {state.splitMethod === 'size' && (
              <div className="control-row">
                <label className="control-label" htmlFor={`${ids}-size`}>
                  {t('control.limit')}
                </label>
                <NumberField
                  id={`${ids}-size`}
                  value={megabytesShown(state.splitMaxBytes)}
                  min={0}
                  step={1}
                  disabled={locked}
                  unit={t('control.mb')}
                  testId="split-size"
                  matches={(typed) => bytesSent(typed) === state.splitMaxBytes}
                  onChange={(n) => controller.edit('split', { splitMaxBytes: bytesSent(n) })}
                  onEnter={start}
                />
              </div>
            )}

            {state.splitMethod === 'silence' && (
              <>
                <div className="control-row control-row--pair">
                  <div className="control-pair">
                    <label className="control-label" htmlFor={`${ids}-threshold`}>
                      {t('control.threshold')}
                    </label>
                    <NumberField
                      id={`${ids}-threshold`}
                      value={state.silenceThresholdDb}
                      min={1}
                      max={99}
                      step={1}
                      disabled={locked}
                      unit="dB"
                      describedBy={`${ids}-threshold-hint`}
                      testId="split-threshold"
                      onEnter={start}
                      onChange={(n) => controller.edit('split', { silenceThresholdDb: n })}
                    />
                  </div>
                  <div className="control-pair">
                    <label className="control-label" htmlFor={`${ids}-minimum`}>
                      {t('control.minimumSilence')}
                    </label>
                    <NumberField
                      id={`${ids}-minimum`}
                      value={state.minimumSilenceSeconds}
                      min={0.1}
                      step={0.1}
                      disabled={locked}
                      unit={t('control.seconds')}
                      testId="split-minimum-silence"
                      onEnter={start}
                      onChange={(n) => controller.edit('split', { minimumSilenceSeconds: n })}
                    />
                  </div>
                </div>
                <p className="control-hint" id={`${ids}-threshold-hint`}>
                  {t('control.silenceThresholdHint')}
                </p>
              </>
            )}
          </section>

          {state.planning && (
            <PlanningStatus
              text={planningText}
              stopLabel={t('action.stopPlanning')}
              onStop={() => controller.abandonPlanning('split')}
              testId="split-planning"
            />
          )}

          {showPlan && shownPlan && (
            <section className="card plan-card" data-testid="split-plan">
              <div className="plan-card__count">
                {t('plan.estimatedFiles', { count: shownPlan.estimatedOutputCount })}
              </div>
              {shownPlan.prediction && shownPlan.prediction.parts.length > 0 && (
                <div className="plan-card__line" data-testid="split-plan-prediction">
                  {predictionText(shownPlan.prediction, t, locale)}
                </div>
              )}
              {state.splitMethod === 'silence' && (
                <div className="plan-card__line">
                  {t('plan.detectedCutPoints', { count: shownPlan.cutPoints?.length ?? 0 })}
                </div>
              )}
              <PathLine template={t('plan.output')} path={shownPlan.output} testId="split-plan-output" />
            </section>
          )}
        </>
      )}

      {showTask && state.task && (
        <TaskCard
          task={state.task}
          runningTitle={t('task.running.split')}
          completedTitle={t('task.completed.split')}
          onCancel={() => void controller.cancel('split')}
          onOpenFolder={() => void controller.openOutput('split')}
        />
      )}

      {file && !state.loading && (
        <>
          {!running && (
            <div className="action-bar">
              <button
                type="button"
                className="button button--primary button--large"
                disabled={state.planning || state.starting}
                onClick={() => void controller.startSplit()}
                data-testid="split-start"
              >
                {state.planning ? planningText : t('action.startSplit')}
              </button>
            </div>
          )}
        </>
      )}
    </div>
  );
}

const focusStart = () => document.querySelector<HTMLElement>('[data-testid="split-start"]');

/**
 * The size field shows the limit that will be sent, in MiB, to at most four
 * decimals (the bytes are whole, so 1.1 MiB is 1153434 bytes and shows as 1.1).
 */
export function megabytesShown(bytes: number): number {
  return Number((bytes / MIB).toFixed(4));
}

/** The byte limit sent for what the size field holds: whole bytes, never negative. */
export function bytesSent(megabytes: number): number {
  return Math.max(0, Math.round(megabytes * MIB));
}
