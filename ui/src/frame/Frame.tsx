import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import {
  invoke,
  isDialogOpen,
  isInsideShell,
  listen,
  listenDragDrop,
  listenOpenFiles,
  openDialog,
  TASK_UPDATED_EVENT,
} from '../bridge';
import { call } from '../commands';
import { useI18n } from '../i18n/I18nProvider';
import { SettingsView } from '../settings/SettingsView';
import { useSettings } from '../settings/SettingsProvider';
import type { TaskSnapshot } from '../types';
import { logEvent } from '../log';
import { startBackgroundUpdate } from '../update';
import { WorkspaceController, type ControllerDeps } from '../workspace/controller';
import { MergeWorkspace } from '../workspace/MergeWorkspace';
import { SplitWorkspace } from '../workspace/SplitWorkspace';
import { Sidebar, type NavItem } from './Sidebar';
import { ToastProvider, useToasts } from './ToastProvider';
import { ToastRegion } from './ToastRegion';
import { useToastRules } from './useToastRules';

function FrameBody() {
  const { t, locale } = useI18n();
  const { settings, error: settingsError } = useSettings();
  const { toasts, pushToast, dismissToast, holdToast, releaseToast } = useToasts();
  const [active, setActive] = useState<NavItem>('split');
  const [overlay, setOverlay] = useState(false);

  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  const deps: ControllerDeps = {
    invoke: call,
    openDialog: (options) => openDialog(options),
    outputDirectory: () => settingsRef.current.outputDirectory,
    t,
    activate: (workspace) => setActive(workspace),
  };
  const [controller] = useState(() => new WorkspaceController(deps));
  controller.setDeps(deps);

  const workspaces = useSyncExternalStore(controller.subscribe, controller.getState, controller.getState);

  useToastRules({ workspaces, settingsError, locale, t, pushToast, dismissToast });

  useEffect(() => {
    void startBackgroundUpdate({
      isIdle: () => controller.isIdle() && !isDialogOpen(),
      subscribe: (listener) => {
        // Dialogs of the settings view do not pass through the controller:
        // look again now and then as well.
        const timer = setInterval(listener, 2000);
        const stop = controller.subscribe(listener);
        return () => {
          clearInterval(timer);
          stop();
        };
      },
    });
  }, [controller]);

  useEffect(() => {
    const stop = listen<TaskSnapshot>(TASK_UPDATED_EVENT, (snapshot) => controller.handleSnapshot(snapshot));
    // A page loaded while a task runs (after the web view was reloaded) shows it again.
    void controller.resume().then((resumed) => {
      if (resumed)
        logEvent('info', 'task_resumed', [
          ['taskId', resumed.taskId],
          ['state', String(resumed.state)],
        ]);
    });
    return stop;
  }, [controller]);

  useEffect(() => {
    // The shell asks before closing the window during a task, in the window's language.
    if (!isInsideShell()) return;
    invoke('plugin:window|close_texts', {
      title: t('close.title'),
      message: t('close.message'),
      confirm: t('close.confirm'),
      keep: t('close.keep'),
    }).catch(() => {});
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [locale]);

  useEffect(
    () =>
      // Files the program was started with: one to split, several to merge.
      listenOpenFiles((paths) => {
        const target = paths.length > 1 ? 'merge' : 'split';
        if (!controller.isBusy(target)) void controller.importPaths(target, paths);
      }),
    [controller],
  );

  useEffect(() => {
    // Drops only make sense on a workspace; the settings view ignores them.
    if (active === 'settings') {
      setOverlay(false);
      return undefined;
    }
    const target = active;
    const show = () => setOverlay(!controller.isBusy(target));
    return listenDragDrop({
      enter: show,
      over: show,
      leave: () => setOverlay(false),
      drop: (paths) => {
        setOverlay(false);
        if (!controller.isBusy(target)) void controller.importPaths(target, paths);
      },
    });
  }, [active, controller]);

  return (
    <div className="app">
      <Sidebar active={active} onSelect={setActive} />
      <main className="content">
        {active === 'settings' ? (
          <SettingsView />
        ) : active === 'merge' ? (
          <MergeWorkspace state={workspaces.merge} controller={controller} />
        ) : (
          <SplitWorkspace state={workspaces.split} controller={controller} />
        )}
      </main>
      <ToastRegion toasts={toasts} onDismiss={dismissToast} onHold={holdToast} onRelease={releaseToast} />
      {overlay && (
        <div className="drop-overlay" data-testid="drop-overlay">
          <span>{t('drop.release')}</span>
        </div>
      )}
    </div>
  );
}

/** The application frame: sidebar, the active view, toasts and the drop overlay. */
export function Frame() {
  return (
    <ToastProvider>
      <FrameBody />
    </ToastProvider>
  );
}
