import { displayError } from '../errors';
import { useI18n } from '../i18n/I18nProvider';
import type { AppError } from '../types';

interface ErrorNoteProps {
  error: AppError;
  testId: string;
}

/**
 * A refusal or failure where the plan would be, with its advice: the text of
 * the variant that applies, in the window's language. The toast has already
 * announced it, so this card is not a live region.
 */
export function ErrorNote({ error, testId }: ErrorNoteProps) {
  const { locale } = useI18n();
  const shown = displayError(error, locale);
  return (
    <section className="card error-note" data-testid={testId} data-code={error.code}>
      <span className="error-note__icon" aria-hidden="true">
        !
      </span>
      <div className="error-note__body">
        <p className="error-note__message" data-testid={`${testId}-message`}>
          {shown.message}
        </p>
        {shown.suggestion && (
          <p className="error-note__suggestion" data-testid={`${testId}-suggestion`}>
            {shown.suggestion}
          </p>
        )}
      </div>
    </section>
  );
}
