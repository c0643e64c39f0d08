import { useId } from 'react';
import { openDialog } from '../bridge';
import { displayError, normalizeError } from '../errors';
import { FolderIcon } from '../components/icons';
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
  const mode: OutputMode = settings.outputDirectory ? 'custom' : 'source';

  const save = async (outputDirectory: string | null) => {
    if (await updateSettings({ outputDirectory })) {
      pushToast({ kind: 'success', title: t('settings.saved') });
    }
  };

  const chooseCustom = async () => {
    let answer: string | string[] | null;
    try {
      answer = await openDialog({ directory: true, multiple: false });
    } catch (failure) {
      const shown = displayError(normalizeError(failure), locale);
      pushToast({ kind: 'error', title: shown.message, message: shown.suggestion || undefined });
      return;
    }
    const path = Array.isArray(answer) ? (answer.length === 1 ? answer[0] : null) : answer;
    if (typeof path === 'string' && path.trim() !== '') await save(path);
  };

  const changeMode = (next: OutputMode) => {
    if (next === 'source') void save(null);
    else void chooseCustom();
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
        <div className="settings-card__control">
          {settings.outputDirectory && (
            <button
              type="button"
              className="button button--secondary path-button"
              title={settings.outputDirectory}
              aria-label={t('settings.output.changeCustom')}
              onClick={() => void chooseCustom()}
              data-testid="settings-output-path"
            >
              <FolderIcon />
              <span className="path-button__text">{settings.outputDirectory}</span>
            </button>
          )}
          <select
            className="select"
            aria-label={t('settings.output.modeLabel')}
            value={mode}
            onChange={(event) => changeMode(event.target.value as OutputMode)}
            data-testid="settings-output-mode"
          >
            <option value="source">{t('settings.output.sourceOption')}</option>
            <option value="custom">{t('settings.output.customOption')}</option>
          </select>
        </div>
      </section>
    </div>
  );
}
