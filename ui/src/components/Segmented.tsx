import { useId } from 'react';

export interface SegmentOption<T extends string> {
  value: T;
  label: string;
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

/** A row of mutually exclusive choices drawn as one segmented control. */
export function Segmented<T extends string>({ label, name, value, options, disabled, onChange }: SegmentedProps<T>) {
  const labelId = useId();
  const groupName = `${name}-${labelId}`;
  return (
    <div className="control-row">
      <span className="control-label" id={labelId}>
        {label}
      </span>
      <div className="segmented" role="radiogroup" aria-labelledby={labelId} data-testid={`${name}-group`}>
        {options.map((option) => {
          const off = disabled || option.disabled === true;
          return (
            <label
              key={option.value}
              className={`segmented__item${option.value === value ? ' is-selected' : ''}${off ? ' is-disabled' : ''}`}
            >
              <input
                type="radio"
                name={groupName}
                value={option.value}
                checked={option.value === value}
                disabled={off}
                onChange={() => onChange(option.value)}
                data-testid={`${name}-${option.value}`}
              />
              <span>{option.label}</span>
            </label>
          );
        })}
      </div>
    </div>
  );
}
