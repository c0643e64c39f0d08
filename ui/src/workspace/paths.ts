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

// Natural order, the service's rule (app/naming), so a folder listed by the
// service and files picked in the window line up the same way: names cut into
// runs of ASCII digits and of other characters; digit runs within 64 bits
// compare by value (equal values: the shorter run first), other runs by code
// point after ASCII lower-casing; then fewer runs first; then the whole names
// by code point. Code points, not UTF-16 units, so characters beyond U+FFFF
// sort as the service sorts them.
const MAX_U64 = (1n << 64n) - 1n;

function runs(name: string): string[] {
  return name.match(/[0-9]+|[^0-9]+/g) ?? [];
}

const isDigits = (run: string) => /^[0-9]+$/.test(run);

function u64(run: string): bigint | null {
  if (!isDigits(run)) return null;
  const value = BigInt(run);
  return value <= MAX_U64 ? value : null;
}

const asciiLower = (text: string) => text.replace(/[A-Z]/g, (c) => c.toLowerCase());

function compareCodePoints(a: string, b: string): number {
  const x = Array.from(a);
  const y = Array.from(b);
  const n = Math.min(x.length, y.length);
  for (let i = 0; i < n; i += 1) {
    const d = (x[i].codePointAt(0) ?? 0) - (y[i].codePointAt(0) ?? 0);
    if (d !== 0) return d < 0 ? -1 : 1;
  }
  return x.length === y.length ? 0 : x.length < y.length ? -1 : 1;
}

/** Orders file names the way people count: "clip 2" before "clip 10", ASCII case ignored first. */
export function compareNatural(a: string, b: string): number {
  const ra = runs(a);
  const rb = runs(b);
  const n = Math.min(ra.length, rb.length);
  for (let i = 0; i < n; i += 1) {
    const x = ra[i];
    const y = rb[i];
    const vx = u64(x);
    const vy = u64(y);
    if (vx !== null && vy !== null) {
      if (vx !== vy) return vx < vy ? -1 : 1;
      if (x.length !== y.length) return x.length < y.length ? -1 : 1;
      continue;
    }
    const c = compareCodePoints(asciiLower(x), asciiLower(y));
    if (c !== 0) return c;
  }
  if (ra.length !== rb.length) return ra.length < rb.length ? -1 : 1;
  return compareCodePoints(a, b);
}

/** Drops repeated paths (first stays) and sorts the rest stably by natural file-name order. */
export function orderPaths(paths: readonly string[]): string[] {
  const unique = [...new Set(paths)];
  return unique
    .map((path, index) => ({ path, index, name: fileName(path) }))
    .sort((p, q) => compareNatural(p.name, q.name) || p.index - q.index)
    .map((entry) => entry.path);
}
