import { useState } from 'react';

interface NumberFieldProps {
  id: string;
  value: number;
  min?: number;
  max?: number;
  step?: number;
  disabled: boolean;
  unit: string;
  describedBy?: string;
  testId: string;
  /** Whether a typed number stands for the value held; plain equality unless given. */
  matches?: (typed: number) => boolean;
  onChange: (value: number) => void;
  /** Enter pressed in the field. */
  onEnter?: () => void;
}

/** Reads an entry as a number; an empty field reads as 0. */
export function readNumber(text: string): number {
  if (text.trim() === '') return 0;
  const n = Number(text);
  return Number.isFinite(n) ? n : 0;
}

/**
 * A number field that shows the held value. While the user types, the typed
 * text stays visible as long as it stands for the value held, so an emptied
 * field or "1." is not rewritten under the cursor; on leaving the field it
 * shows the held value again.
 */
export function NumberField(props: NumberFieldProps) {
  const { id, value, min, max, step, disabled, unit, describedBy, testId, onChange, onEnter } = props;
  const unitId = `${id}-unit`;
  const matches = props.matches ?? ((typed: number) => typed === value);
  const [draft, setDraft] = useState<string | null>(null);
  const shown = draft !== null && matches(readNumber(draft)) ? draft : String(value);
  return (
    <span className="number-field">
      <input
        id={id}
        type="number"
        inputMode="decimal"
        value={shown}
        min={min}
        max={max}
        step={step}
        disabled={disabled}
        aria-describedby={describedBy ? `${unitId} ${describedBy}` : unitId}
        data-testid={testId}
        onChange={(event) => {
          setDraft(event.target.value);
          onChange(readNumber(event.target.value));
        }}
        onBlur={() => setDraft(null)}
        onKeyDown={(event) => {
          if (event.key === 'Enter' && onEnter) {
            event.preventDefault();
            onEnter();
          }
        }}
      />
      <span className="number-field__unit" id={unitId}>
        {unit}
      </span>
    </span>
  );
}
