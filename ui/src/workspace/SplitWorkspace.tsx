import { useId, useMemo } from 'react';
import { ErrorNote } from '../components/ErrorNote';
import { MediaCard } from '../components/MediaCard';
import { NumberField } from '../components/NumberField';
import { PathLine } from '../components/PathLine';
import { PlanningStatus } from '../components/PlanningStatus';
import { Segmented, type SegmentOption } from '../components/Segmented';
import { TaskCard } from '../components/TaskCard';
import { Toggle } from '../components/Toggle';
import { useDockPadding } from '../components/useDockPadding';
import { useFocusAfterImport } from '../components/useFocusAfterImport';
import { UploadIcon } from '../components/icons';
import { useI18n } from '../i18n/I18nProvider';
import { useSettings } from '../settings/SettingsProvider';
import type { ProcessingMode, SplitMethod } from '../types';
import { MIB, type WorkspaceController } from './controller';
import { pausesText, predictionText } from './planTexts';
import { QueueAsk, QueueList, QueueSummary } from './QueueList';
import { hasChapters, splitRequest } from './requests';
import {
  canStart,
  hasFiles,
  isEmpty,
  isLoading,
  isLocked,
  isPlanning,
  isQueue,
  queueFinished,
  shownPlan,
  shownTask,
  type SplitState,
} from './state';
import { TimelineCard } from './timeline/TimelineCard';
import { usePreviewPlan } from './timeline/usePreviewPlan';
import { useTimeline } from './timeline/useTimeline';

interface SplitWorkspaceProps {
  state: SplitState;
  controller: WorkspaceController;
}

export function SplitWorkspace({ state, controller }: SplitWorkspaceProps) {
  const { t, locale } = useI18n();
  const { settings } = useSettings();
  const ids = useId();
  const queueMode = isQueue(state);
  const file = queueMode ? undefined : state.files[0];
  const locked = isLocked(state);
  const planning = isPlanning(state);
  const task = shownTask(state);
  const start = () => {
    if (canStart(state)) void controller.startSplit();
  };
  useFocusAfterImport(state.files.length > 0, isLoading(state), focusStart);
  const dockRef = useDockPadding<HTMLDivElement>();

  // The timeline of the one loaded file, and a plan made in the background
  // for the current values so that it shows where the cuts will fall.
  // Planning in the background waits for a timeline to show the cuts on.
  const path = file && !isLoading(state) ? file.path : null;
  const timeline = useTimeline(path);
  const outputDirectory = settings.outputDirectory;
  const previewRequest = useMemo(
    () => (file ? splitRequest(state, file, outputDirectory) : null),
    [state, file, outputDirectory],
  );
  // Start's plan answers the current values: the preview takes it as its own answer instead of planning again.
  const preview = usePreviewPlan(path, previewRequest, timeline.timeline !== null && !locked, state.plan);
  const plan = shownPlan(state) ?? (task ? null : preview.fresh ? preview.plan : null);
  const prediction = (state.plan ?? preview.plan)?.prediction ?? null;
  const refusal = state.error ?? (task || planning ? null : preview.error);
  const planningText = t(state.splitMethod === 'silence' ? 'status.analyzingSilence' : 'status.planningSplit');

  const queue = state.queue;
  const queueRunning = state.phase.kind === 'queue' ? state.phase.stage : null;
  const current = queue?.find((item) => item.status === 'running') ?? null;
  const remaining = queue?.filter((item) => item.status === 'planned').length ?? 0;

  const modes: SegmentOption<ProcessingMode>[] = [
    {
      value: 'fast',
      label: t('control.fast'),
      hint: t('control.fast.hint'),
      disabled: state.splitMethod === 'silence' && state.files.some((f) => f.kind === 'video'),
    },
    { value: 'compatible', label: t('control.compatible'), hint: t('control.compatible.hint') },
    { value: 'exact', label: t('control.exact'), hint: t('control.exact.hint') },
  ];
  const chapters = state.files.length > 0 && state.files.every(hasChapters);
  const methods: SegmentOption<SplitMethod>[] = [
    { value: 'time', label: t('control.time'), hint: t('control.time.hint') },
    { value: 'size', label: t('control.size'), hint: t('control.size.hint') },
    { value: 'silence', label: t('control.silence'), hint: t('control.silence.hint') },
    ...(chapters
      ? [{ value: 'chapters' as const, label: t('control.chapters'), hint: t('control.chapters.hint') }]
      : []),
  ];
  const pausable = state.splitMethod === 'time' || state.splitMethod === 'size';

  return (
    <div className="workspace workspace--docked" data-testid="split-workspace">
      <div className="workspace__body">
        <header className="workspace__header">
          <h1>{t('task.split.title')}</h1>
          <p className="workspace__description">{t('task.split.description')}</p>
        </header>

        {isEmpty(state) && (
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

        {isLoading(state) && <div className="loading-area" aria-hidden="true" />}

        {hasFiles(state) && file && (
          <>
            <div className="media-frame">
              <MediaCard
                file={file}
                removeDisabled={locked}
                onRemove={() => controller.removeFile('split', file.path)}
              />
            </div>
            <TimelineCard
              file={file}
              view={timeline}
              prediction={prediction}
              predictionFresh={state.plan !== null || preview.fresh}
              predicting={preview.pending && !task}
            />
          </>
        )}

        {hasFiles(state) && queueMode && (
          <QueueList
            files={state.files}
            queue={queue}
            removeDisabled={locked}
            onRemove={(p) => controller.removeFile('split', p)}
          />
        )}

        {hasFiles(state) && (
          <section className="card controls" data-testid="split-controls">
            <Segmented<ProcessingMode>
              label={t('control.processingMode')}
              name="split-mode"
              value={state.processingMode}
              disabled={locked}
              options={modes}
              onChange={(mode) => controller.edit('split', { processingMode: mode })}
            />
            <Segmented<SplitMethod>
              label={t('control.splitMethod')}
              name="split-method"
              value={state.splitMethod}
              disabled={locked}
              options={methods}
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

            {state.splitMethod === 'chapters' && (
              <div className="control-row">
                <label className="control-label" htmlFor={`${ids}-chapters`}>
                  {t('control.chaptersPerPart')}
                </label>
                <NumberField
                  id={`${ids}-chapters`}
                  value={state.chaptersPerPart}
                  min={1}
                  step={1}
                  disabled={locked}
                  unit=""
                  describedBy={`${ids}-chapters-count`}
                  testId="split-chapters-per-part"
                  onEnter={start}
                  onChange={(n) => controller.edit('split', { chaptersPerPart: n })}
                />
                {file && (
                  <span className="control-note" id={`${ids}-chapters-count`}>
                    {t('control.chaptersCount', { count: file.chapters ?? 0 })}
                  </span>
                )}
              </div>
            )}

            {pausable && (
              <Toggle
                label={t('control.atPauses')}
                hint={t('control.atPauses.hint')}
                checked={state.atPauses}
                disabled={locked}
                testId="split-at-pauses"
                onChange={(atPauses) => controller.edit('split', { atPauses })}
              />
            )}

            {(state.splitMethod === 'silence' || (pausable && state.atPauses)) && (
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
                  {state.splitMethod === 'silence' ? (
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
                  ) : (
                    <div className="control-pair">
                      <label className="control-label" htmlFor={`${ids}-pause`}>
                        {t('control.pauseMinimum')}
                      </label>
                      <NumberField
                        id={`${ids}-pause`}
                        value={state.pauseMinimumSeconds}
                        min={0.1}
                        step={0.1}
                        disabled={locked}
                        unit={t('control.seconds')}
                        testId="split-pause-minimum"
                        onEnter={start}
                        onChange={(n) => controller.edit('split', { pauseMinimumSeconds: n })}
                      />
                    </div>
                  )}
                </div>
                <p className="control-hint" id={`${ids}-threshold-hint`}>
                  {t('control.silenceThresholdHint')}
                </p>
              </>
            )}
          </section>
        )}
      </div>

      {state.files.length > 0 && !isLoading(state) && (
        <div className="workspace__dock" ref={dockRef} data-testid="split-dock">
          <div className="dock__slot">
            {planning ? (
              <PlanningStatus
                text={queueMode ? t('queue.planning', { count: state.files.length }) : planningText}
                stopLabel={t('action.stopPlanning')}
                onStop={() => controller.abandonPlanning('split')}
                canStop={!queueMode}
                testId="split-planning"
              />
            ) : queueRunning === 'asking' ? (
              <QueueAsk
                remaining={remaining}
                onStop={() => controller.answerQueue(true)}
                onContinue={() => controller.answerQueue(false)}
              />
            ) : queueRunning === 'running' && current?.task ? (
              <TaskCard
                task={current.task}
                runningTitle={t('queue.running', {
                  index: (queue?.indexOf(current) ?? 0) + 1,
                  count: queue?.length ?? 0,
                })}
                completedTitle={t('task.completed.split')}
                onCancel={() => void controller.cancel('split')}
                onOpenFolder={() => void controller.openOutput('split')}
              />
            ) : queue && queueFinished(state) ? (
              <QueueSummary queue={queue} onOpenFolder={() => void controller.openOutput('split')} />
            ) : task ? (
              <TaskCard
                task={task}
                runningTitle={t('task.running.split')}
                completedTitle={t('task.completed.split')}
                onCancel={() => void controller.cancel('split')}
                onOpenFolder={() => void controller.openOutput('split')}
              />
            ) : (
              <>
                {refusal && <ErrorNote error={refusal} testId="split-error" />}
                {plan && (
                  <section className="card plan-card" data-testid="split-plan">
                    <div className="plan-card__count">
                      {t('plan.estimatedFiles', { count: plan.estimatedOutputCount })}
                    </div>
                    {plan.prediction && plan.prediction.parts.length > 0 && (
                      <div className="plan-card__line" data-testid="split-plan-prediction">
                        {plan.kind === 'splitChapters'
                          ? t('plan.chapters', { count: plan.prediction.parts.length })
                          : predictionText(plan.prediction, t, locale, plan.reencodedSeconds)}
                      </div>
                    )}
                    {state.splitMethod === 'silence' && (
                      <div className="plan-card__line">
                        {t('plan.detectedCutPoints', { count: plan.cutPoints?.length ?? 0 })}
                      </div>
                    )}
                    {pausesText(plan, t) && (
                      <div className="plan-card__line" data-testid="split-plan-pauses">
                        {pausesText(plan, t)}
                      </div>
                    )}
                    <PathLine template={t('plan.output')} path={plan.output} testId="split-plan-output" />
                  </section>
                )}
              </>
            )}
          </div>

          {task?.state !== 'running' && queueRunning !== 'running' && queueRunning !== 'asking' && (
            <div className="action-bar">
              <button
                type="button"
                className="button button--primary button--large"
                disabled={!canStart(state)}
                onClick={start}
                data-testid="split-start"
              >
                {planning
                  ? planningText
                  : queueMode
                    ? t('action.startQueue', { count: state.files.length })
                    : t('action.startSplit')}
              </button>
            </div>
          )}
        </div>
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
