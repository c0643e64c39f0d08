import { describe, expect, it } from 'vitest';
import sharedCases from '../../../tests/data/naming_cases.json';
import { compareNatural, orderPaths, outputPathFor } from './paths';

// Cases shared with the service's tests (tests/app/naming_test.cpp), so the
// window proposes outputs and orders names exactly as the service does.
const shared = sharedCases as { naturalOrder: string[][]; defaultOutput: [string, string | null, string, string][] };

describe('outputPathFor', () => {
  it.each(shared.defaultOutput)('%s with %j and %s gives %s', (path, dir, suffix, expected) => {
    expect(outputPathFor(path, dir, suffix)).toBe(expected);
  });
});

describe('natural order', () => {
  it.each(shared.naturalOrder.map((names) => [names]))('sorts %j from reversed order', (names) => {
    expect([...names].reverse().sort(compareNatural)).toEqual(names);
  });

  it('interleaves folders by file name, drops repeats and keeps the first of equal names', () => {
    expect(orderPaths(['/x/2.mp4', '/x/1.mp4', '/y/2.mp4', '/y/1.mp4', '/x/1.mp4', 'C:\\z\\0.mp4'])).toEqual([
      'C:\\z\\0.mp4',
      '/x/1.mp4',
      '/y/1.mp4',
      '/x/2.mp4',
      '/y/2.mp4',
    ]);
  });
});
