import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { initialSettings, invoke, isInsideShell } from '../bridge';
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
  // The shell hands the stored settings over with the page (the answer
  // get_settings would give), so the first render already has them, and with
  // them the stored language; no load is needed then. Without them the
  // provider starts at the defaults and loads them.
  const [seed] = useState(() => (inside ? initialSettings() : undefined));
  const [settings, setSettings] = useState<AppSettings>(() =>
    seed?.ok ? normalizeSettings(seed.value) : DEFAULT_SETTINGS,
  );
  const [ready, setReady] = useState(!inside || seed !== undefined);
  const [error, setError] = useState<SettingsFailure | null>(() =>
    seed && !seed.ok ? { operation: 'load', reason: seed.error } : null,
  );
  // The record that the next edit is laid over; kept in a ref so that two
  // quick edits build on each other rather than on a stale render.
  const current = useRef<AppSettings>(settings);
  // Edits made so far: a load that answers after an edit must not undo it.
  const edits = useRef(0);

  const apply = useCallback((next: AppSettings) => {
    current.current = next;
    setSettings(next);
  }, []);

  useEffect(() => {
    // Settings that came with the page were read by the shell just before it
    // loaded the page: they are the load's answer, failure included.
    if (!inside || seed) return;
    let alive = true;
    const editsBefore = edits.current;
    invoke('get_settings', {}).then(
      (answer) => {
        if (!alive) return;
        if (edits.current === editsBefore) apply(normalizeSettings(answer));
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
  }, [inside, seed, apply]);

  const updateSettings = useCallback(
    async (partial: Partial<AppSettings>): Promise<boolean> => {
      edits.current += 1;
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

  const value = useMemo(() => ({ settings, ready, error, updateSettings }), [settings, ready, error, updateSettings]);
  return <SettingsContext.Provider value={value}>{children}</SettingsContext.Provider>;
}

export function useSettings(): SettingsContextValue {
  const value = useContext(SettingsContext);
  if (!value) throw new Error('useSettings must be used inside SettingsProvider');
  return value;
}
