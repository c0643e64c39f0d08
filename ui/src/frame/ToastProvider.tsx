import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { makeToast, withToast, withoutToast, type Toast, type ToastInput } from './toastList';

export interface ToastContextValue {
  toasts: Toast[];
  pushToast: (input: ToastInput) => number;
  dismissToast: (id: number) => void;
  /** Stops a toast's timer while the pointer or the focus is on it. */
  holdToast: (id: number) => void;
  /** Starts a held toast's timer again, with the time it had left. */
  releaseToast: (id: number) => void;
}

const ToastContext = createContext<ToastContextValue | null>(null);

export function ToastProvider({ children }: { children: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const lastId = useRef(0);
  const timers = useRef(new Map<number, ReturnType<typeof setTimeout>>());
  // When each timed toast is due, and what is left of the held ones.
  const due = useRef(new Map<number, number>());
  const left = useRef(new Map<number, number>());

  const arm = useCallback((id: number, ms: number) => {
    due.current.set(id, Date.now() + ms);
    timers.current.set(
      id,
      setTimeout(() => {
        timers.current.delete(id);
        due.current.delete(id);
        setToasts((list) => withoutToast(list, id));
      }, ms),
    );
  }, []);

  const dismissToast = useCallback((id: number) => {
    const timer = timers.current.get(id);
    if (timer !== undefined) {
      clearTimeout(timer);
      timers.current.delete(id);
    }
    due.current.delete(id);
    left.current.delete(id);
    setToasts((list) => withoutToast(list, id));
  }, []);

  const holdToast = useCallback((id: number) => {
    const timer = timers.current.get(id);
    const at = due.current.get(id);
    if (timer === undefined || at === undefined) return;
    clearTimeout(timer);
    timers.current.delete(id);
    due.current.delete(id);
    left.current.set(id, Math.max(0, at - Date.now()));
  }, []);

  const releaseToast = useCallback(
    (id: number) => {
      const ms = left.current.get(id);
      if (ms === undefined) return;
      left.current.delete(id);
      // A moment to read on after leaving it.
      arm(id, Math.max(ms, 1500));
    },
    [arm],
  );

  const pushToast = useCallback(
    (input: ToastInput) => {
      lastId.current += 1;
      const toast = makeToast(lastId.current, input);
      setToasts((list) => withToast(list, toast));
      if (toast.duration > 0) arm(toast.id, toast.duration);
      return toast.id;
    },
    [arm],
  );

  useEffect(() => {
    const pending = timers.current;
    return () => {
      pending.forEach((timer) => clearTimeout(timer));
      pending.clear();
    };
  }, []);

  const value = useMemo(
    () => ({ toasts, pushToast, dismissToast, holdToast, releaseToast }),
    [toasts, pushToast, dismissToast, holdToast, releaseToast],
  );
  return <ToastContext.Provider value={value}>{children}</ToastContext.Provider>;
}

export function useToasts(): ToastContextValue {
  const value = useContext(ToastContext);
  if (!value) throw new Error('useToasts must be used inside ToastProvider');
  return value;
}
