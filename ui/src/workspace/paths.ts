// Output folder naming and the natural order of file names.

/** The proposed output path for a source: its folder (or the chosen one), its stem and a suffix. */
export function outputPathFor(path: string, outputDirectory: string | null, suffix: string): string {
  const separator = path.includes('\\') ? '\\' : '/';
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  const folder = outputDirectory ?? (cut >= 0 ? path.slice(0, cut) : '.');
  const name = cut >= 0 ? path.slice(cut + 1) : path;
  const dot = name.lastIndexOf('.');
  const stem = dot > 0 ? name.slice(0, dot) : name;
  const joint = folder.endsWith('/') || folder.endsWith('\\') ? '' : separator;
  return `${folder}${joint}${stem}${suffix}`;
}

/** The text after the last "/" or backslash. */
export function fileName(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut >= 0 ? path.slice(cut + 1) : path;
}

const baseCollator = new Intl.Collator('zh-CN', { sensitivity: 'base', numeric: false });
const fullCollator = new Intl.Collator('zh-CN');

function runs(name: string): string[] {
  return name.match(/[0-9]+|[^0-9]+/g) ?? [''];
}

const isDigits = (run: string) => /^[0-9]+$/.test(run);

/** Orders file names the way people count: "clip 2" before "clip 10", case ignored. */
export function compareNatural(a: string, b: string): number {
  const ra = runs(a);
  const rb = runs(b);
  const n = Math.min(ra.length, rb.length);
  for (let i = 0; i < n; i += 1) {
    const x = ra[i];
    const y = rb[i];
    if (isDigits(x) && isDigits(y)) {
      const vx = Number(x);
      const vy = Number(y);
      if (vx !== vy) return vx < vy ? -1 : 1;
    }
    const c = baseCollator.compare(x, y);
    if (c !== 0) return c;
  }
  if (ra.length !== rb.length) return ra.length < rb.length ? -1 : 1;
  return fullCollator.compare(a, b);
}

/** Drops repeated paths (first stays) and sorts the rest stably by natural file-name order. */
export function orderPaths(paths: readonly string[]): string[] {
  const unique = [...new Set(paths)];
  return unique
    .map((path, index) => ({ path, index, name: fileName(path) }))
    .sort((p, q) => compareNatural(p.name, q.name) || p.index - q.index)
    .map((entry) => entry.path);
}
