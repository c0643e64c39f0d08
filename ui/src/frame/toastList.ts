// The toast list: at most three toasts, the newest last.

export type ToastKind = 'info' | 'success' | 'error';

export interface Toast {
  id: number;
  kind: ToastKind;
  title: string;
  message?: string;
  duration: number;
}

export interface ToastInput {
  kind: ToastKind;
  title: string;
  message?: string;
  duration?: number;
}

export const DEFAULT_DURATIONS: Record<ToastKind, number> = {
  info: 2600,
  success: 3200,
  error: 6000,
};

export const MAX_TOASTS = 3;

export function makeToast(id: number, input: ToastInput): Toast {
  const toast: Toast = {
    id,
    kind: input.kind,
    title: input.title,
    duration: input.duration ?? DEFAULT_DURATIONS[input.kind],
  };
  if (input.message !== undefined) toast.message = input.message;
  return toast;
}

export function withToast(list: readonly Toast[], toast: Toast): Toast[] {
  return [...list.slice(-(MAX_TOASTS - 1)), toast];
}

export function withoutToast(list: readonly Toast[], id: number): Toast[] {
  return list.some((toast) => toast.id === id) ? list.filter((toast) => toast.id !== id) : (list as Toast[]);
}
