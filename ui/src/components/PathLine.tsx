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
      <bdi className="path-line__name">{middleCut(name, NAME_LIMIT)}</bdi>
      {after && <span className="path-line__text">{after}</span>}
    </div>
  );
}
