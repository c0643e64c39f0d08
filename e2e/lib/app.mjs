// Starting the real program under WebKitWebDriver and looking at it the way
// a user does: visible texts, toasts, buttons, progress, files on disk.

import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { randomBytes } from 'node:crypto';
import {
  mkdirSync, writeFileSync, readFileSync, existsSync, linkSync, copyFileSync, chmodSync, readdirSync, statSync,
} from 'node:fs';
import { join, resolve, basename } from 'node:path';
import { execFileSync } from 'node:child_process';
import { Session, request } from './webdriver.mjs';
import { descendants, withEnv, kill, alive, exeOf, sleep, mediaProcesses } from './procs.mjs';
import * as x11 from './x11.mjs';
import { translator } from './texts.mjs';

export const ROOT = resolve(process.env.TOVALIN_E2E_ROOT ?? join(import.meta.dirname, '..', '..'));
export const BINARY = resolve(process.env.TOVALIN_E2E_BINARY ?? join(ROOT, 'build', 'tovalin'));
export const WORK = process.env.TOVALIN_E2E_WORK ?? '/tmp/tovalin-e2e';
export const FIXTURES = process.env.TOVALIN_E2E_FIXTURES ?? join(WORK, 'fixtures');
export const OUTPUT = process.env.TOVALIN_E2E_OUTPUT ?? join(ROOT, 'e2e', 'output');
export const BIN_DIR = process.env.TOVALIN_E2E_BIN ?? join(ROOT, 'build', 'e2e');
export const RUN_MARK = process.env.TOVALIN_E2E_RUN ?? 'standalone';

/**
 * Thrown when the program answers but an engine operation it needs is not
 * built yet ("... is not available"); the scenario step is then skipped.
 */
export class NotBuilt extends Error {}

const NOT_AVAILABLE = /\b(operation|silence detection) is not available\b[^"]*/;

/** Waits until `probe` returns a truthy value; returns it. */
export async function waitFor(probe, { timeout = 20000, interval = 150, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  let lastError;
  while (Date.now() < end) {
    try {
      last = await probe();
      if (last) return last;
    } catch (e) {
      lastError = e;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what}${lastError ? ` (last error: ${lastError.message})` : ''}` +
    (last !== undefined ? ` (last value: ${JSON.stringify(last)})` : ''));
}

function freePort() {
  return new Promise((res, rej) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', rej);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => res(port));
    });
  });
}

/** A scenario's own folder with a fresh home, config and state. */
export function makeScenario(name) {
  const dir = join(WORK, 'scenarios', `${name}-${randomBytes(3).toString('hex')}`);
  const home = join(dir, 'home');
  const media = join(dir, 'media');
  const fakeBin = join(dir, 'fakebin');
  for (const d of [home, media, fakeBin, join(home, '.config'), join(home, '.local', 'state'),
    join(home, '.local', 'share'), join(home, '.cache'), join(dir, 'runtime')]) {
    mkdirSync(d, { recursive: true });
  }
  chmodSync(join(dir, 'runtime'), 0o700);
  const openerLog = join(dir, 'xdg-open.log');
  // The folder opener records what it was asked to open, one line per call.
  writeFileSync(join(fakeBin, 'xdg-open'),
    `#!/bin/sh\nprintf '%s\\n' "$*" >> '${openerLog}'\nexit 0\n`);
  chmodSync(join(fakeBin, 'xdg-open'), 0o755);
  return { name, dir, home, media, fakeBin, openerLog, runtime: join(dir, 'runtime') };
}

/**
 * Stores an interface language in the scenario's settings.json, as a user's
 * earlier choice would, unless the scenario already has settings.
 */
export function seedLocale(scenario, locale) {
  const dir = join(scenario.home, '.config', 'io.tovalin.Tovalin');
  const file = join(dir, 'settings.json');
  if (existsSync(file)) return;
  mkdirSync(dir, { recursive: true });
  writeFileSync(file, `{\n  "version": 1,\n  "locale": "${locale}",\n  "outputDirectory": null\n}`);
}

/** Puts a fixture into the scenario's media folder (hard link, else copy). */
export function fixture(scenario, name, as = name) {
  const target = join(scenario.media, as);
  mkdirSync(join(target, '..'), { recursive: true });
  const source = join(FIXTURES, name);
  if (!existsSync(source)) throw new Error(`missing fixture ${source}`);
  try {
    linkSync(source, target);
  } catch {
    copyFileSync(source, target);
  }
  return target;
}

export function openerCalls(scenario) {
  if (!existsSync(scenario.openerLog)) return [];
  return readFileSync(scenario.openerLog, 'utf8').split('\n').filter(Boolean);
}

export function listDir(dir) {
  if (!existsSync(dir)) return null;
  return readdirSync(dir).sort();
}

export function probeDuration(file) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', file], {
    timeout: 30000,
  }).toString().trim();
  return Number(out);
}

export function sizeOf(file) {
  return statSync(file).size;
}

const XPATH_TEXT = (t) => (t.includes('"') ? `concat("${t.split('"').join('", \'"\', "')}")` : `"${t}"`);

export class App {
  /**
   * `locale` is the language the program starts in: "zh" stores zh-CN in a
   * scenario without settings, "en" leaves the English system language;
   * `ui` is the language the interface is expected to show.
   */
  constructor(scenario, { locale, ui = locale }) {
    if (locale === 'zh') seedLocale(scenario, 'zh-CN');
    this.scenario = scenario;
    this.locale = locale;
    this.ui = ui;
    this.t = translator(ui === 'en' ? 'en-US' : 'zh-CN');
    this.appMark = randomBytes(6).toString('hex');
  }

  /** The interface switched language: look for the other catalogue's texts. */
  setUi(ui) {
    this.ui = ui;
    this.t = translator(ui === 'en' ? 'en-US' : 'zh-CN');
  }

  env() {
    const s = this.scenario;
    const env = {
      PATH: `${s.fakeBin}:${process.env.PATH}`,
      DISPLAY: process.env.DISPLAY,
      HOME: s.home,
      XDG_CONFIG_HOME: join(s.home, '.config'),
      XDG_STATE_HOME: join(s.home, '.local', 'state'),
      XDG_DATA_HOME: join(s.home, '.local', 'share'),
      XDG_CACHE_HOME: join(s.home, '.cache'),
      XDG_RUNTIME_DIR: s.runtime,
      // No portal and no accessibility bus in the test session.
      GTK_USE_PORTAL: '0',
      NO_AT_BRIDGE: '1',
      GIO_USE_VFS: 'local',
      TOVALIN_E2E_RUN: RUN_MARK,
      TOVALIN_E2E_APP: this.appMark,
    };
    if (process.env.XAUTHORITY) env.XAUTHORITY = process.env.XAUTHORITY;
    // An English system; a Chinese interface comes from the stored setting
    // (see makeScenario), since machines rarely carry a zh_CN locale and the
    // sandboxed web process could not see a private one.
    env.LANG = 'C.UTF-8';
    env.LANGUAGE = 'en_US:en';
    return env;
  }

  async start() {
    if (!existsSync(BINARY)) throw new Error(`${BINARY} is missing: run scripts/build first`);
    const port = await freePort();
    this.base = `http://127.0.0.1:${port}`;
    this.driverLog = join(this.scenario.dir, `webdriver-${port}.log`);
    const logFd = (await import('node:fs')).openSync(this.driverLog, 'a');
    this.driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
      env: this.env(),
      stdio: ['ignore', logFd, logFd],
    });
    await waitFor(async () => {
      if (this.driver.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${this.driver.exitCode}`);
      const status = await request(this.base, 'GET', '/status', undefined, 2000);
      return status && status.ready;
    }, { timeout: 15000, what: 'WebKitWebDriver to answer /status' });
    this.session = await Session.create(this.base, {
      'webkitgtk:browserOptions': { binary: BINARY, args: ['--automation'] },
    }, 60000);
    await this.session.setTimeouts({ script: 120000, pageLoad: 30000, implicit: 0 });
    this.pid = await waitFor(() => descendants(this.driver.pid).find((p) => exeOf(p) === BINARY),
      { timeout: 10000, what: 'the tovalin process' });
    await waitFor(() => this.execute('return !!(document.getElementById("root") && document.getElementById("root").childElementCount)'),
      { timeout: 20000, what: 'the interface to mount' });
    await waitFor(() => this.visibleText().then((t) => /\bSplit\b|拆分/.test(t)),
      { timeout: 20000, what: 'the sidebar' });
    // Every task snapshot the page receives, for checks the window does not show.
    await this.execute(`
      window.__e2eSnapshots = [];
      window.__TOVALIN__.listen('task://updated', (s) => window.__e2eSnapshots.push(s));`);
    return this;
  }

  snapshots() {
    return this.execute('return window.__e2eSnapshots || []');
  }

  /** Throws NotBuilt when an answer or a task failed because an operation is not built yet. */
  async checkBuilt(answer) {
    const texts = [];
    if (answer && !answer.ok) texts.push(JSON.stringify(answer.error));
    if (!answer) for (const s of await this.snapshots()) if (s.error) texts.push(JSON.stringify(s.error));
    for (const text of texts) {
      const m = NOT_AVAILABLE.exec(text);
      if (m) throw new NotBuilt(`the program answers, but "${m[0]}" yet`);
    }
  }

  /** Waits for a task card text; a task that failed for want of an operation skips the step. */
  async waitForTaskText(text, timeout = 120000) {
    const found = await waitFor(async () => {
      try {
        await this.checkBuilt();
      } catch (e) {
        return { notBuilt: e };
      }
      return (await this.visibleText()).includes(text) ? { ok: true } : null;
    }, { timeout, what: `the text "${text}"` });
    if (found.notBuilt) throw found.notBuilt;
  }


  /** The first settings load decides the language; waits for the frame to show the expected one. */
  async waitForLanguage() {
    const lang = this.ui === 'en' ? 'en-US' : 'zh-CN';
    await waitFor(async () => (await this.execute('return document.documentElement.lang')) === lang &&
      (await this.visibleText()).includes(this.t('nav.split')), { timeout: 20000, what: `the interface in ${lang}` });
  }

  /** Commands of `names` that the program does not answer at all (not yet built). */
  async missingCommands(names) {
    const missing = [];
    for (const name of names) {
      const answer = await this.invoke(name, {});
      if (!answer.ok && typeof answer.error === 'string' && /^command \S+ not found$/.test(answer.error)) {
        missing.push(name);
      }
    }
    return missing;
  }

  /**
   * Ends the session (the program exits by closing its window), then kills
   * what is left. Answers the FFmpeg processes (arguments mentioning
   * `watch`) that were still alive once the program had exited.
   */
  async stop({ watch } = {}) {
    const pid = this.pid;
    if (this.session) {
      await this.session.delete().catch(() => {});
      this.session = null;
    }
    if (pid) {
      const end = Date.now() + 8000;
      while (alive(pid) && Date.now() < end) await sleep(100);
    }
    const leftovers = watch ? mediaProcesses(watch) : [];
    await this.killAll();
    return { exited: pid ? !alive(pid) : true, leftovers };
  }

  /**
   * Kills, by PID, every process this launch started: the driver, its
   * descendants, and whatever carries this launch's mark (WebKit helpers
   * and FFmpeg runs that outlived their parent). Repeats briefly so helpers
   * that were still starting or exiting are caught too.
   */
  async killAll() {
    for (let round = 0; round < 10; round++) {
      const tree = this.driver ? [this.driver.pid, ...descendants(this.driver.pid)] : [];
      const pids = [...new Set([...tree, ...withEnv('TOVALIN_E2E_APP', this.appMark)])].filter(alive);
      if (!pids.length) return;
      for (const p of pids) kill(p);
      await sleep(200);
    }
  }

  // ----- the page -----

  execute(body, args = []) {
    return this.session.execute(body, args);
  }

  /** Calls a command through the page's bridge; answers {ok, value} or {ok:false, error}. */
  invoke(command, args = {}, timeoutMs = 60000) {
    return this.session.executeAsync(`
      const [command, args, done] = arguments;
      window.__TOVALIN__.invoke(command, args).then(
        (value) => done({ ok: true, value }),
        (error) => done({ ok: false, error }));`, [command, args], timeoutMs);
  }

  visibleText() {
    return this.execute('return document.body.innerText');
  }

  async waitForText(text, timeout = 20000) {
    await waitFor(async () => (await this.visibleText()).includes(text), { timeout, what: `the text "${text}"` });
  }

  async waitForNoText(text, timeout = 20000) {
    await waitFor(async () => !(await this.visibleText()).includes(text), { timeout, what: `"${text}" to go away` });
  }

  /** The texts of the toasts shown now, one string per toast. */
  /**
   * The output line of the plan card as the user reads it: its label and the
   * full path it shows (shortened on screen in the middle, whole in its title).
   */
  planOutput() {
    return this.execute(`
      const line = Array.from(document.querySelectorAll('.path-line')).find((e) => e.offsetParent);
      if (!line) return null;
      const label = Array.from(line.querySelectorAll('.path-line__text')).map((e) => e.textContent).join('{path}');
      return (label.includes('{path}') ? label : label + '{path}').replace('{path}', line.getAttribute('title'));`);
  }

  toasts() {
    return this.execute(`
      const region = document.querySelector('[aria-label="' + arguments[0] + '"]');
      if (!region) return [];
      const items = Array.from(region.querySelectorAll('[role="alert"], [role="status"]'));
      const list = items.length ? items : Array.from(region.children);
      return list.map((e) => e.innerText.replace(/\\s+/g, ' ').trim()).filter(Boolean);`, [this.t('toast.aria')]);
  }

  /** Waits for a toast holding every one of `parts`; returns its text. */
  async waitForToast(parts, timeout = 30000) {
    const want = Array.isArray(parts) ? parts : [parts];
    return waitFor(async () => (await this.toasts()).find((t) => want.every((p) => t.includes(p))),
      { timeout, what: `a toast with ${JSON.stringify(want)}` });
  }

  async dismissToasts() {
    await this.execute(`
      for (const b of document.querySelectorAll('[aria-label="' + arguments[0] + '"] button')) b.click();`,
    [this.t('toast.dismiss') ?? '']).catch(() => {});
  }

  /** Buttons whose visible text or accessible label is exactly `label`. */
  async buttons(label) {
    const l = XPATH_TEXT(label);
    return this.session.findAll('xpath',
      `//button[normalize-space(.)=${l} or @aria-label=${l} or @title=${l}] | //*[@role="radio" or @role="tab" or @role="button"][normalize-space(.)=${l} or @aria-label=${l}]`);
  }

  async button(label, timeout = 15000) {
    return waitFor(async () => {
      for (const b of await this.buttons(label)) {
        if (await b.displayed()) return b;
      }
      return null;
    }, { timeout, what: `a button "${label}"` });
  }

  /**
   * Waits until the split workspace's timeline card (when shown) has its
   * pieces. Clicks do not wait for it (the card keeps its size while they
   * arrive); steps that read the finished timeline do.
   */
  async settled(timeout = 30000) {
    await waitFor(
      () => this.execute(`const card = document.querySelector('[data-testid="split-timeline"]');
        return !card || card.dataset.state !== 'building';`),
      { timeout, what: 'the timeline card to have its pieces' },
    );
  }

  async click(label, timeout = 15000) {
    const b = await this.button(label, timeout);
    await waitFor(() => b.enabled(), { timeout, what: `the button "${label}" to be enabled` });
    await this.reveal(b);
    await b.click();
  }

  /**
   * Scrolls an element to the middle of its scrolling area, as a user scrolls
   * to what they want to press: the driver's own scrolling may leave it at
   * the bottom edge, behind the part pinned to the bottom of the workspace.
   */
  async reveal(el) {
    await this.execute(`arguments[0].scrollIntoView({ block: 'center', inline: 'nearest' });`, [el]);
  }

  async isEnabled(label) {
    const b = await this.button(label);
    return b.enabled();
  }

  /** Clicks the sidebar item with this label. */
  async nav(label) {
    await this.click(label);
  }

  /** Clicks a clickable element (option, radio, label) holding exactly this text. */
  async clickText(text, timeout = 15000) {
    const l = XPATH_TEXT(text);
    const el = await waitFor(async () => {
      const all = await this.session.findAll('xpath',
        `//*[(self::button or self::label or self::option or @role="radio" or @role="tab" or @role="option") and normalize-space(.)=${l}]`);
      for (const e of all) if (await e.displayed().catch(() => false)) return e;
      return null;
    }, { timeout, what: `an element "${text}"` });
    await this.reveal(el);
    await el.click();
    return el;
  }

  /** Clicks the element whose own text is exactly `text` (a title inside a clickable area). */
  async clickOn(text, timeout = 15000) {
    const l = XPATH_TEXT(text);
    const el = await waitFor(async () => {
      for (const e of await this.session.findAll('xpath', `//*[normalize-space(text())=${l}]`)) {
        if (await e.displayed().catch(() => false)) return e;
      }
      return null;
    }, { timeout, what: `the text "${text}" to click` });
    await el.click();
  }

  /** Sets a labelled number field: finds the input that follows `label`, types the value. */
  async setNumber(label, value) {
    const input = await waitFor(async () => {
      const found = await this.execute(`
        const label = arguments[0];
        const inputs = Array.from(document.querySelectorAll('input[type="number"]'));
        for (const input of inputs) {
          const id = input.id;
          if (id && document.querySelector('label[for="' + id + '"]')?.innerText.trim() === label) return input;
          if (input.getAttribute('aria-label') === label) return input;
          let node = input.parentElement;
          for (let depth = 0; node && depth < 3; depth++, node = node.parentElement) {
            const text = Array.from(node.childNodes).filter((c) => c !== input && !(c.contains && c.contains(input)))
              .map((c) => c.textContent.trim()).join(' ');
            if (text.split(/\\s+/).includes(label) || text.startsWith(label)) return input;
          }
        }
        return null;`, [label]);
      return found;
    }, { what: `a number field labelled "${label}"` });
    await input.click();
    await this.execute(`
      const [input, value] = arguments;
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      setter.call(input, '');
      input.dispatchEvent(new Event('input', { bubbles: true }));`, [input, '']);
    await input.sendKeys(String(value));
    await waitFor(async () => String(await input.property('value')) === String(value),
      { what: `the field "${label}" to read ${value}` });
  }

  /** State of the choice (a radio in a label) showing this text. */
  choice(text) {
    return this.execute(`
      for (const label of document.querySelectorAll('label')) {
        if (label.innerText.trim() !== arguments[0]) continue;
        const input = label.querySelector('input');
        if (input) return { checked: input.checked, disabled: input.disabled };
      }
      return null;`, [text]);
  }

  /**
   * Picks the option with this text in the drop-down labelled `label` with
   * the arrow keys, as a keyboard user would (WebKit's option click does not
   * fire "change" again for an option that the page put back after an
   * earlier change).
   */
  async select(label, optionText) {
    const select = await waitFor(async () => (await this.session.findAll('xpath',
      `//select[@aria-label=${XPATH_TEXT(label)}]`))[0] ?? null, { what: `the drop-down "${label}"` });
    const { from, to } = await this.execute(`
      const [select, text] = arguments;
      const options = Array.from(select.options);
      return { from: select.selectedIndex, to: options.findIndex((o) => o.text.trim() === text) };`, [select, optionText]);
    if (to < 0) throw new Error(`the drop-down "${label}" has no option "${optionText}"`);
    if (to === from) return;
    const key = to > from ? '\uE015' : '\uE013';
    await select.sendKeys(key.repeat(Math.abs(to - from)));
  }

  /** The value of the drop-down labelled `label`. */
  selectValue(label) {
    return this.execute(`
      const el = Array.from(document.querySelectorAll('select')).find((e) => e.getAttribute('aria-label') === arguments[0]);
      return el ? el.value : null;`, [label]);
  }

  /** The progress bar: its value in per cent, or null when none is shown. */
  progress() {
    return this.execute(`
      const bar = document.querySelector('[role="progressbar"], progress');
      if (!bar) return null;
      if (bar.tagName === 'PROGRESS') return Math.round(bar.value * 100 / (bar.max || 1));
      const now = bar.getAttribute('aria-valuenow');
      return now === null ? null : Number(now);`);
  }

  /**
   * Starts recording, in the page, every progress value shown and the texts
   * of headings, cards and toasts, so short-lived states can be checked
   * after the fact.
   */
  recordProgress() {
    return this.execute(`
      const rec = window.__e2eRec = { progress: [], texts: [] };
      const seen = new Set();
      const look = () => {
        const bar = document.querySelector('[role="progressbar"]');
        if (bar) {
          const v = Number(bar.getAttribute('aria-valuenow'));
          if (rec.progress[rec.progress.length - 1] !== v) rec.progress.push(v);
        }
        for (const el of document.querySelectorAll('h1, h2, h3, .card, [role="status"], [role="alert"]')) {
          const text = el.innerText;
          if (!seen.has(text)) { seen.add(text); rec.texts.push(text); }
        }
      };
      if (window.__e2eObserver) window.__e2eObserver.disconnect();
      window.__e2eObserver = new MutationObserver(look);
      window.__e2eObserver.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
      look();`);
  }

  recordedProgress() {
    return this.execute('return window.__e2eRec ? window.__e2eRec.progress : []');
  }

  async recordedText(text) {
    const texts = await this.execute('return window.__e2eRec ? window.__e2eRec.texts : []');
    return texts.some((t) => t.includes(text));
  }

  async screenshot(name) {
    mkdirSync(OUTPUT, { recursive: true });
    const file = join(OUTPUT, `${name}.png`);
    const png = await this.session.screenshot();
    writeFileSync(file, Buffer.from(png, 'base64'));
    return file;
  }

  async screenshotScreen(name) {
    mkdirSync(OUTPUT, { recursive: true });
    const file = join(OUTPUT, `${name}.png`);
    await x11.screenshotScreen(file);
    return file;
  }

  // ----- the native side -----

  async mainWindow() {
    if (!this.windowId) this.windowId = await x11.mainWindow(this.pid);
    return this.windowId;
  }

  /** Opens the dialog with `opener` (a click), then chooses `path` in it. */
  async chooseFile(opener, path) {
    const main = await this.mainWindow();
    await opener();
    await x11.chooseInDialog(this.pid, main, path);
  }

  /** Opens the folder dialog with `opener`, then chooses the folder `path` in it. */
  async chooseFolder(opener, path) {
    const main = await this.mainWindow();
    await opener();
    await x11.chooseInDialog(this.pid, main, path, { folder: true });
  }

  async cancelDialog(opener) {
    const main = await this.mainWindow();
    await opener();
    await x11.cancelDialog(this.pid, main);
  }

  /** Drags real files from the suite's drag source onto the middle of the window. */
  async dropFiles(paths, at) {
    const main = await this.mainWindow();
    const g = await x11.geometry(main);
    const to = at ?? { x: g.x + Math.round(g.width * 0.6), y: g.y + Math.round(g.height * 0.5) };
    const env = { ...this.env(), TOVALIN_E2E_APP: this.appMark };
    await x11.dragFiles(paths, to, { binDir: BIN_DIR, env });
  }
}

export async function launch(scenario, { locale = 'zh', ui } = {}) {
  const app = new App(scenario, { locale, ui });
  try {
    await app.start();
  } catch (e) {
    await app.killAll();
    let log = '';
    try {
      log = readFileSync(app.driverLog, 'utf8').slice(-3000);
    } catch {
      // no log yet
    }
    throw new Error(`${e.message}${log ? `\n--- WebKitWebDriver and program output ---\n${log}` : ''}`);
  }
  return app;
}

export { basename };
