import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { invoke, isInsideShell } from '../bridge';
import { DEFAULT_SETTINGS, normalizeSettings, type AppSettings } from './normalize';

export interface SettingsFailure {
  operation: 'load' | 'save';
  reason: unknown;
}

export interface SettingsContextValue {
  settings: AppSettings;
  ready: boolean;
  error: SettingsFailure | null;
  updateSettings: (partial: Partial<AppSettings>) => Promise<boolean>;
}

const SettingsContext = createContext<SettingsContextValue | null>(null);

export function SettingsProvider({ children }: { children: ReactNode }) {
  const inside = isInsideShell();
  const [settings, setSettings] = useState<AppSettings>(DEFAULT_SETTINGS);
  const [ready, setReady] = useState(!inside);
  const [error, setError] = useState<SettingsFailure | null>(null);
  // The record that the next edit is laid over; kept in a ref so that two
  // quick edits build on each other rather than on a stale render.
  const current = useRef<AppSettings>(DEFAULT_SETTINGS);

  const apply = useCallback((next: AppSettings) => {
    current.current = next;
    setSettings(next);
  }, []);

  useEffect(() => {
    if (!inside) return;
    let alive = true;
    invoke('get_settings', {}).then(
      (answer) => {
        if (!alive) return;
        apply(normalizeSettings(answer));
        setReady(true);
      },
      (reason: unknown) => {
        if (!alive) return;
        setError({ operation: 'load', reason });
        setReady(true);
      },
    );
    return () => {
      alive = false;
    };
  }, [inside, apply]);

  const updateSettings = useCallback(
    async (partial: Partial<AppSettings>): Promise<boolean> => {
      const previous = current.current;
      const next = normalizeSettings({ ...previous, ...partial });
      apply(next);
      setError(null);
      if (!isInsideShell()) return true;
      try {
        const stored = await invoke('save_settings', { value: next });
        apply(normalizeSettings(stored));
        return true;
      } catch (reason) {
        apply(previous);
        setError({ operation: 'save', reason });
        return false;
      }
    },
    [apply],
  );

  const value = useMemo(
    () => ({ settings, ready, error, updateSettings }),
    [settings, ready, error, updateSettings],
  );
  return <SettingsContext.Provider value={value}>{children}</SettingsContext.Provider>;
}

export function useSettings(): SettingsContextValue {
  const value = useContext(SettingsContext);
  if (!value) throw new Error('useSettings must be used inside SettingsProvider');
  return value;
}
