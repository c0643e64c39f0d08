import { useId, useRef } from 'react';
import { openDialog } from '../bridge';
import { displayError, normalizeError } from '../errors';
import { FolderIcon } from '../components/icons';
import { middleCut } from '../format';
import { useToasts } from '../frame/ToastProvider';
import type { Locale } from '../i18n/catalog';
import { useI18n } from '../i18n/I18nProvider';
import { useSettings } from './SettingsProvider';

type OutputMode = 'source' | 'custom';

export function SettingsView() {
  const { t, locale, setLocale } = useI18n();
  const { settings, updateSettings } = useSettings();
  const { pushToast } = useToasts();
  const ids = useId();
  const arrowing = useRef(false);
  const mode: OutputMode = settings.outputDirectory ? 'custom' : 'source';

  const save = async (outputDirectory: string | null) => {
    if (await updateSettings({ outputDirectory })) {
      pushToast({ kind: 'success', title: t('settings.saved') });
    }
  };

  const chooseCustom = async () => {
    let answer: string | string[] | null;
    try {
      answer = await openDialog({
        directory: true,
        multiple: false,
        title: t('settings.output.chooseFolder').replace(/…$/, ''),
        defaultPath: settings.outputDirectory ?? undefined,
      });
    } catch (failure) {
      const shown = displayError(normalizeError(failure), locale);
      pushToast({ kind: 'error', title: shown.message, message: shown.suggestion || undefined });
      return;
    }
    const path = Array.isArray(answer) ? (answer.length === 1 ? answer[0] : null) : answer;
    if (typeof path === 'string' && path.trim() !== '') await save(path);
  };

  return (
    <div className="settings" data-testid="settings-view">
      <header className="workspace__header">
        <h1>{t('settings.title')}</h1>
        <p className="workspace__description">{t('settings.description')}</p>
      </header>

      <section className="card settings-card">
        <div className="settings-card__text">
          <h2 id={`${ids}-lang`}>{t('settings.language.title')}</h2>
          <p>{t('settings.language.description')}</p>
        </div>
        <div className="settings-card__control">
          <select
            className="select"
            aria-label={t('language.label')}
            value={locale}
            onChange={(event) => setLocale(event.target.value as Locale)}
            data-testid="settings-language"
          >
            <option value="zh-CN">{t('language.zh')}</option>
            <option value="en-US">{t('language.en')}</option>
          </select>
        </div>
      </section>

      <section className="card settings-card">
        <div className="settings-card__text">
          <h2>{t('settings.output.title')}</h2>
          <p>{t('settings.output.description')}</p>
        </div>
        <div className="settings-card__control settings-card__control--stack">
          <div
            className="radio-list"
            role="radiogroup"
            aria-label={t('settings.output.modeLabel')}
            data-testid="settings-output-mode"
            onKeyDownCapture={(event) => {
              // Arrow keys move through a radio group by clicking the next radio;
              // those clicks only move the focus, they never save or open a dialog.
              if (event.key.startsWith('Arrow')) {
                arrowing.current = true;
                setTimeout(() => {
                  arrowing.current = false;
                }, 0);
              }
            }}
          >
            <label className="radio">
              <input
                type="radio"
                name={`${ids}-output`}
                value="source"
                checked={mode === 'source'}
                onChange={() => undefined}
                onClick={() => {
                  if (!arrowing.current && mode !== 'source') void save(null);
                }}
                data-testid="settings-output-source"
              />
              <span>{t('settings.output.sourceOption')}</span>
            </label>
            <label className="radio">
              <input
                type="radio"
                name={`${ids}-output`}
                value="custom"
                checked={mode === 'custom'}
                onChange={() => undefined}
                onClick={() => {
                  if (!arrowing.current && mode !== 'custom') void chooseCustom();
                }}
                data-testid="settings-output-custom"
              />
              <span>{t('settings.output.customOption')}</span>
            </label>
          </div>
          {settings.outputDirectory && (
            <button
              type="button"
              className="button button--secondary path-button"
              title={settings.outputDirectory}
              aria-label={t('settings.output.changeCustomPath', { path: settings.outputDirectory })}
              onClick={() => void chooseCustom()}
              data-testid="settings-output-path"
            >
              <FolderIcon />
              <bdi className="path-button__text">{middleCut(settings.outputDirectory, 44)}</bdi>
            </button>
          )}
          <button
            type="button"
            className="button button--secondary"
            onClick={() => void chooseCustom()}
            data-testid="settings-output-choose"
          >
            {t('settings.output.chooseFolder')}
          </button>
        </div>
      </section>
    </div>
  );
}
