// The X side of the scenarios: driving the native file dialog with xdotool,
// dragging real files from the suite's own drag source, and whole-screen
// screenshots (the web view's own screenshot does not show native dialogs).

import { execFile, spawn } from 'node:child_process';
import { join } from 'node:path';
import { sleep, kill, alive } from './procs.mjs';

export function xdotool(args, timeoutMs = 15000) {
  return new Promise((resolve, reject) => {
    execFile('xdotool', args, { timeout: timeoutMs }, (err, stdout, stderr) => {
      // `search` exits with 1 when nothing matches; that is an empty answer.
      if (err && !(args[0] === 'search' && err.code === 1)) {
        reject(new Error(`xdotool ${args.join(' ')}: ${stderr || err.message}`));
      } else {
        resolve(stdout.trim());
      }
    });
  });
}

export async function windowsOf(pid) {
  const out = await xdotool(['search', '--onlyvisible', '--pid', String(pid)]);
  return out ? out.split('\n').map(Number) : [];
}

export async function windowName(id) {
  try {
    return await xdotool(['getwindowname', String(id)]);
  } catch {
    return '';
  }
}

export async function geometry(id) {
  const out = await xdotool(['getwindowgeometry', '--shell', String(id)]);
  const g = Object.fromEntries(out.split('\n').map((l) => l.split('=')));
  return { x: Number(g.X), y: Number(g.Y), width: Number(g.WIDTH), height: Number(g.HEIGHT) };
}

/** The program's main window: its visible window titled "Tovalin". */
export async function mainWindow(pid, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    for (const id of await windowsOf(pid)) {
      if ((await windowName(id)) === 'Tovalin') return id;
    }
    await sleep(200);
  }
  throw new Error(`no window titled "Tovalin" for process ${pid}`);
}

/** Waits for a visible window of the program other than the main one: the file dialog. */
export async function waitForDialog(pid, mainId, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    const others = (await windowsOf(pid)).filter((id) => id !== mainId);
    for (const id of others) {
      const g = await geometry(id).catch(() => null);
      if (g && g.width > 100 && g.height > 100) return id;
    }
    await sleep(200);
  }
  throw new Error('the file dialog did not open');
}

export async function waitForWindowGone(pid, id, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (!(await windowsOf(pid)).includes(id)) return;
    await sleep(200);
  }
  throw new Error('the file dialog did not close');
}

/**
 * Chooses `path` in the open dialog as a user would: focus the dialog, open
 * its location field with ctrl+L, type the path and press Return. A folder
 * (`folder` true) is typed with a trailing "/" so Return goes into it, and
 * the dialog's Open button (alt+O) then picks the folder shown.
 */
export async function chooseInDialog(pid, mainId, path, { folder = false } = {}) {
  const dialog = await waitForDialog(pid, mainId);
  await sleep(400);
  await xdotool(['windowfocus', '--sync', String(dialog)]);
  await sleep(200);
  if (folder) {
    // The dialog opens on "Recent", where a typed folder cannot be entered;
    // alt+Home switches to browsing the home folder first.
    await xdotool(['key', '--clearmodifiers', 'alt+Home']);
    await sleep(500);
  }
  await xdotool(['key', '--clearmodifiers', 'ctrl+l']);
  await sleep(300);
  await xdotool(['key', '--clearmodifiers', 'ctrl+a']);
  await xdotool(['type', '--clearmodifiers', '--delay', '15', folder ? `${path.replace(/\/+$/, '')}/` : path]);
  // The location field may complete a name inline (selected text); Delete
  // drops that suggestion so Return takes the path as typed.
  await sleep(700);
  await xdotool(['key', '--clearmodifiers', 'Delete']);
  await sleep(200);
  await xdotool(['key', '--clearmodifiers', 'Return']);
  if (folder) {
    await sleep(1000);
    await xdotool(['key', '--clearmodifiers', 'alt+o']);
  }
  await waitForWindowGone(pid, dialog, 10000);
}

/** Closes the open dialog with Escape. */
export async function cancelDialog(pid, mainId) {
  const dialog = await waitForDialog(pid, mainId);
  await sleep(300);
  await xdotool(['windowfocus', '--sync', String(dialog)]);
  await xdotool(['key', '--clearmodifiers', 'Escape']);
  await waitForWindowGone(pid, dialog);
}

/**
 * Drags `paths` from the suite's drag source onto the screen point `to`,
 * with real pointer motion. `mark` tags the helper's environment so the
 * suite's clean-up finds it.
 */
export async function dragFiles(paths, to, { binDir, env }) {
  const from = { x: 1300, y: 60 };
  const child = spawn(join(binDir, 'dragsource'), [String(from.x), String(from.y), ...paths], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (err += d));
  try {
    const end = Date.now() + 15000;
    while (!out.includes('ready')) {
      if (Date.now() > end || child.exitCode !== null) {
        throw new Error(`drag source did not start: ${err}`);
      }
      await sleep(50);
    }
    await sleep(300);
    const sx = from.x + 100;
    const sy = from.y + 80;
    await xdotool(['mousemove', '--sync', String(sx), String(sy)]);
    await sleep(150);
    await xdotool(['mousedown', '1']);
    await sleep(150);
    // Past GTK's drag threshold first, then across to the target in steps.
    for (let i = 1; i <= 4; i++) {
      await xdotool(['mousemove', String(sx - i * 6), String(sy + i * 3)]);
      await sleep(40);
    }
    const steps = 20;
    for (let i = 1; i <= steps; i++) {
      const x = Math.round(sx + ((to.x - sx) * i) / steps);
      const y = Math.round(sy + ((to.y - sy) * i) / steps);
      await xdotool(['mousemove', String(x), String(y)]);
      await sleep(40);
    }
    // A few moves over the target so the drop side answers the position.
    for (let i = 0; i < 6; i++) {
      await xdotool(['mousemove', String(to.x + (i % 2)), String(to.y + (i % 3))]);
      await sleep(120);
    }
    await sleep(300);
    await xdotool(['mouseup', '1']);
    const endDrop = Date.now() + 10000;
    while (!out.includes('drag-end') && Date.now() < endDrop) await sleep(50);
    if (!out.includes('drag-end')) throw new Error('the drag did not end');
  } finally {
    if (child.exitCode === null && alive(child.pid)) kill(child.pid);
  }
}

/** A screenshot of the whole X screen, dialogs included. */
export function screenshotScreen(file) {
  return new Promise((resolve) => {
    execFile('import', ['-window', 'root', file], { timeout: 20000 }, () => resolve());
  });
}
