import { useId, useState } from 'react';

export interface SegmentOption<T extends string> {
  value: T;
  label: string;
  /** One line saying what the choice does: shown for the choice under the pointer or the focus. */
  hint?: string;
  disabled?: boolean;
}

interface SegmentedProps<T extends string> {
  label: string;
  name: string;
  value: T;
  options: SegmentOption<T>[];
  disabled: boolean;
  onChange: (value: T) => void;
}

/**
 * A row of mutually exclusive choices drawn as one segmented control. When
 * the choices have hints, a line under the row explains the choice under the
 * pointer or the keyboard focus (else the chosen one); the line is always
 * there, so nothing moves when it changes. Screen readers hear each choice's
 * hint as its description.
 */
export function Segmented<T extends string>({ label, name, value, options, disabled, onChange }: SegmentedProps<T>) {
  const labelId = useId();
  const groupName = `${name}-${labelId}`;
  const [pointed, setPointed] = useState<T | null>(null);
  const [focused, setFocused] = useState<T | null>(null);
  const hinted = options.some((option) => option.hint);
  const explained = options.find((option) => option.value === (pointed ?? focused ?? value));
  return (
    <div className={`control-row control-row--segmented${hinted ? ' has-hint' : ''}`}>
      <span className="control-label" id={labelId}>
        {label}
      </span>
      <div className="segmented-block">
        <div
          className="segmented"
          role="radiogroup"
          aria-labelledby={labelId}
          data-testid={`${name}-group`}
          onPointerLeave={() => setPointed(null)}
        >
          {options.map((option) => {
            const off = disabled || option.disabled === true;
            const hintId = `${labelId}-${option.value}-hint`;
            return (
              <label
                key={option.value}
                className={`segmented__item${option.value === value ? ' is-selected' : ''}${off ? ' is-disabled' : ''}`}
                onPointerEnter={() => setPointed(option.value)}
              >
                <input
                  type="radio"
                  name={groupName}
                  value={option.value}
                  checked={option.value === value}
                  disabled={off}
                  aria-describedby={option.hint ? hintId : undefined}
                  onChange={() => onChange(option.value)}
                  onFocus={() => setFocused(option.value)}
                  onBlur={() => setFocused(null)}
                  data-testid={`${name}-${option.value}`}
                />
                <span>{option.label}</span>
              </label>
            );
          })}
        </div>
        {/* Each choice's description, outside its label so that it is not read as part of the name. */}
        {options.map(
          (option) =>
            option.hint && (
              <span key={option.value} className="visually-hidden" id={`${labelId}-${option.value}-hint`}>
                {option.hint}
              </span>
            ),
        )}
        {hinted && (
          <p className="segmented__hint" aria-hidden="true" data-testid={`${name}-hint`}>
            {explained?.hint ?? ''}
          </p>
        )}
      </div>
    </div>
  );
}
