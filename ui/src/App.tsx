import { Frame } from './frame/Frame';
import { I18nProvider } from './i18n/I18nProvider';
import { SettingsProvider } from './settings/SettingsProvider';

export function App() {
  return (
    <SettingsProvider>
      <I18nProvider>
        <Frame />
      </I18nProvider>
    </SettingsProvider>
  );
}
