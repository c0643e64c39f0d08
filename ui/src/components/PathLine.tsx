import { middleCut, splitPath } from '../format';

/** Longest file name shown whole; longer ones are shortened in the middle. */
export const NAME_LIMIT = 48;

interface PathLineProps {
  /** The line's text with the path's place marked by {path}, already translated. */
  template: string;
  path: string;
  testId?: string;
}

/**
 * One line holding a path: the folder gives way first (cut at its end, so
 * the line reads "/home/me/Vid…/name.mp4"), the file name stays whole up to
 * a length, and both are isolated so right-to-left names keep their order.
 */
export function PathLine({ template, path, testId }: PathLineProps) {
  const at = template.indexOf('{path}');
  const before = at >= 0 ? template.slice(0, at) : template;
  const after = at >= 0 ? template.slice(at + '{path}'.length) : '';
  const { folder, name } = splitPath(path);
  return (
    <div className="path-line" title={path} data-testid={testId}>
      {before && <span className="path-line__text">{before}</span>}
      {folder && <bdi className="path-line__folder">{folder}</bdi>}
      <SplitName className="path-line__name" name={middleCut(name, NAME_LIMIT)} />
      {after && <span className="path-line__text">{after}</span>}
    </div>
  );
}

/** How many characters at the end of a name always stay in view. */
const TAIL = 14;

/**
 * A file name whose head gives way (ellipsis) while its last characters,
 * where the number and the extension are, stay in view.
 */
export function SplitName({ name, className }: { name: string; className?: string }) {
  const chars = Array.from(name);
  const head = chars.slice(0, Math.max(0, chars.length - TAIL)).join('');
  const tail = chars.slice(Math.max(0, chars.length - TAIL)).join('');
  return (
    <bdi dir="auto" className={`split-name${className ? ` ${className}` : ''}`}>
      {head && <span className="split-name__head">{head}</span>}
      <span className="split-name__tail">{tail}</span>
    </bdi>
  );
}
