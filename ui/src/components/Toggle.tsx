import { useId } from 'react';

interface ToggleProps {
  label: string;
  /** What the option does, in one line; always shown under it. */
  hint: string;
  checked: boolean;
  disabled: boolean;
  testId: string;
  onChange: (checked: boolean) => void;
}

/** A check box with its label and a one-line explanation that screen readers hear as its description. */
export function Toggle({ label, hint, checked, disabled, testId, onChange }: ToggleProps) {
  const id = useId();
  return (
    <div className="toggle">
      <label className="toggle__label">
        <input
          type="checkbox"
          checked={checked}
          disabled={disabled}
          aria-describedby={`${id}-hint`}
          onChange={(event) => onChange(event.target.checked)}
          data-testid={testId}
        />
        <span>{label}</span>
      </label>
      <span className="toggle__hint" id={`${id}-hint`}>
        {hint}
      </span>
    </div>
  );
}
