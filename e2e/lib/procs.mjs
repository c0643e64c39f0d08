// Process bookkeeping through /proc: descendants of a process, processes that
// carry one of our environment marks, and FFmpeg runs that touch a folder.

import { readFileSync, readdirSync, readlinkSync } from 'node:fs';

function pids() {
  return readdirSync('/proc').filter((n) => /^\d+$/.test(n)).map(Number);
}

function readOr(path, fallback) {
  try {
    return readFileSync(path);
  } catch {
    return fallback;
  }
}

export function ppidOf(pid) {
  const stat = readOr(`/proc/${pid}/stat`, null);
  if (!stat) return null;
  const text = stat.toString();
  // The command name may hold spaces and parentheses: parse after the last ')'.
  const rest = text.slice(text.lastIndexOf(')') + 2).split(' ');
  return Number(rest[1]);
}

export function stateOf(pid) {
  const stat = readOr(`/proc/${pid}/stat`, null);
  if (!stat) return null;
  const text = stat.toString();
  return text.slice(text.lastIndexOf(')') + 2).split(' ')[0];
}

/** True while the process exists and is not a zombie. */
export function alive(pid) {
  const s = stateOf(pid);
  return s !== null && s !== 'Z' && s !== 'X';
}

export function cmdline(pid) {
  const raw = readOr(`/proc/${pid}/cmdline`, null);
  if (!raw) return [];
  return raw.toString().split('\0').filter((s, i, a) => i < a.length - 1 || s !== '');
}

export function exeOf(pid) {
  try {
    return readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return null;
  }
}

export function descendants(root) {
  const children = new Map();
  for (const pid of pids()) {
    const pp = ppidOf(pid);
    if (pp === null) continue;
    if (!children.has(pp)) children.set(pp, []);
    children.get(pp).push(pid);
  }
  const out = [];
  const queue = [root];
  while (queue.length) {
    const p = queue.shift();
    for (const c of children.get(p) ?? []) {
      out.push(c);
      queue.push(c);
    }
  }
  return out;
}

/** Processes whose environment holds NAME=VALUE exactly. */
export function withEnv(name, value) {
  const needle = `${name}=${value}`;
  const out = [];
  for (const pid of pids()) {
    if (pid === process.pid) continue;
    const env = readOr(`/proc/${pid}/environ`, null);
    if (env && env.toString().split('\0').includes(needle)) out.push(pid);
  }
  return out;
}

/** Live ffmpeg/ffprobe processes whose arguments mention `fragment`. */
export function mediaProcesses(fragment) {
  return pids().filter((pid) => {
    const args = cmdline(pid);
    if (!args.length || !alive(pid)) return false;
    const name = args[0].split('/').pop();
    if (name !== 'ffmpeg' && name !== 'ffprobe') return false;
    return args.some((a) => a.includes(fragment));
  });
}

export function kill(pid, signal = 'SIGKILL') {
  try {
    process.kill(pid, signal);
    return true;
  } catch {
    return false;
  }
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
