import type React from 'react';
import { useI18n } from '../i18n/I18nProvider';
import type { Toast } from './toastList';

const ICONS = { error: '!', success: '✓', info: 'i' } as const;

interface ToastRegionProps {
  toasts: Toast[];
  onDismiss: (id: number) => void;
  /** Error toasts stay while hovered or focused, so they can be read to the end. */
  onHold?: (id: number) => void;
  onRelease?: (id: number) => void;
}

export function ToastRegion({ toasts, onDismiss, onHold, onRelease }: ToastRegionProps) {
  const { t } = useI18n();
  return (
    <section className="toasts" aria-live="polite" aria-label={t('toast.aria')} data-testid="toasts">
      {toasts.map((toast) => (
        <div
          key={toast.id}
          className={`toast toast--${toast.kind}`}
          role={toast.kind === 'error' ? 'alert' : 'status'}
          data-testid={`toast-${toast.kind}`}
          {...(toast.kind === 'error'
            ? {
                onMouseEnter: () => onHold?.(toast.id),
                onMouseLeave: (event: React.MouseEvent<HTMLDivElement>) => {
                  if (!event.currentTarget.contains(document.activeElement)) onRelease?.(toast.id);
                },
                onFocus: () => onHold?.(toast.id),
                onBlur: (event: React.FocusEvent<HTMLDivElement>) => {
                  if (!event.currentTarget.contains(event.relatedTarget as Node | null)) onRelease?.(toast.id);
                },
              }
            : {})}
        >
          <span className="toast__icon" aria-hidden="true">
            {ICONS[toast.kind]}
          </span>
          <div className="toast__body">
            <div className="toast__title">{toast.title}</div>
            {toast.message && <div className="toast__message">{toast.message}</div>}
          </div>
          <button
            type="button"
            className="toast__close"
            aria-label={t('toast.dismiss')}
            onClick={() => onDismiss(toast.id)}
          >
            ×
          </button>
        </div>
      ))}
    </section>
  );
}
