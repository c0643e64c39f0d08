interface PlanningStatusProps {
  text: string;
  stopLabel: string;
  onStop: () => void;
  /** False where the planning cannot be let go of (a queue plans its files to the end). */
  canStop?: boolean;
  testId: string;
}

/** The card shown while a plan is being made, with the way out of it. */
export function PlanningStatus({ text, stopLabel, onStop, canStop = true, testId }: PlanningStatusProps) {
  return (
    <section className="card status-card" data-testid={testId}>
      <span className="spinner" aria-hidden="true" />
      <span className="status-card__text" role="status">
        {text}
      </span>
      {canStop && (
        <button type="button" className="button button--secondary" onClick={onStop} data-testid={`${testId}-stop`}>
          {stopLabel}
        </button>
      )}
    </section>
  );
}
