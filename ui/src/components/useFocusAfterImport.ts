import { useEffect, useRef } from 'react';

/**
 * After an import has filled an empty workspace, the button that opened it is
 * gone and the focus with it: hand the focus to `target` (the next thing to
 * do), unless the user has already put it somewhere.
 */
export function useFocusAfterImport(filled: boolean, loading: boolean, target: () => HTMLElement | null) {
  const wasEmpty = useRef(!filled);
  useEffect(() => {
    if (loading) return;
    if (filled && wasEmpty.current) {
      const active = document.activeElement;
      if (!active || active === document.body) target()?.focus();
    }
    wasEmpty.current = !filled;
  }, [filled, loading, target]);
}
