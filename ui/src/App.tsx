import { useLayoutEffect } from 'react';
import { Frame } from './frame/Frame';
import { I18nProvider, useI18n } from './i18n/I18nProvider';
import { SettingsProvider } from './settings/SettingsProvider';
import { afterFirstCommit } from './startup';

/** Reports the first drawn frame to the shell, with the language it was drawn in. */
function FirstPaintMark() {
  const { locale } = useI18n();
  // Only the first commit counts; later ones change nothing.
  useLayoutEffect(() => afterFirstCommit(locale), [locale]);
  return null;
}

export function App() {
  return (
    <SettingsProvider>
      <I18nProvider>
        <Frame />
        <FirstPaintMark />
      </I18nProvider>
    </SettingsProvider>
  );
}
