import { describe, expect, it } from 'vitest';
import { compareNatural, orderPaths, outputPathFor } from './paths';

describe('outputPathFor', () => {
  it.each([
    ['/media/a/trip.mp4', null, '_parts', '/media/a/trip_parts'],
    ['/media/a/trip.mp4', '/out/', '_parts', '/out/trip_parts'],
    ['/media/a/trip.mp4', '/out', '_parts', '/out/trip_parts'],
    ['clip.mp4', null, '_parts', './clip_parts'],
    ['/media/a/.hidden', null, '_parts', '/media/a/.hidden_parts'],
    ['/media/a/archive.tar.gz', null, '_parts', '/media/a/archive.tar_parts'],
    ['/media/a/noext', null, '_merged', '/media/a/noext_merged'],
    ['/media/a/part1.mp4', null, '_merged', '/media/a/part1_merged'],
    ['C:\\Videos\\trip.mov', null, '_parts', 'C:\\Videos\\trip_parts'],
    ['C:\\Videos\\trip.mov', 'D:\\out\\', '_parts', 'D:\\out\\trip_parts'],
    ['C:\\Videos\\trip.mov', 'D:\\out', '_parts', 'D:\\out\\trip_parts'],
    ['/trip.mp4', null, '_parts', '/trip_parts'],
  ])('%s with %j gives %s', (path, dir, suffix, expected) => {
    expect(outputPathFor(path, dir, suffix)).toBe(expected);
  });
});

describe('natural order', () => {
  const sorted = (names: string[]) => [...names].sort(compareNatural);

  it.each([
    [['clip 10.mp4', 'Clip 1.mp4', 'clip 2.mp4'], ['Clip 1.mp4', 'clip 2.mp4', 'clip 10.mp4']],
    [['a1.mp4', 'a01.mp4'], ['a01.mp4', 'a1.mp4']],
    [['a10.mp4', 'a2.mp4'], ['a2.mp4', 'a10.mp4']],
    [['b.mp4', 'a.mp4', 'B.mp4'], ['a.mp4', 'b.mp4', 'B.mp4']],
    [['ep2', 'ep'], ['ep', 'ep2']],
    [['第10集.mp4', '第2集.mp4', '第1集.mp4'], ['第1集.mp4', '第2集.mp4', '第10集.mp4']],
    [['99999999999999999999.mp4', '5.mp4'], ['5.mp4', '99999999999999999999.mp4']],
  ])('orders %j as %j', (input, expected) => {
    expect(sorted(input)).toEqual(expected);
  });

  it('interleaves folders by file name, drops repeats and keeps the first of equal names', () => {
    expect(
      orderPaths(['/x/2.mp4', '/x/1.mp4', '/y/2.mp4', '/y/1.mp4', '/x/1.mp4', 'C:\\z\\0.mp4']),
    ).toEqual(['C:\\z\\0.mp4', '/x/1.mp4', '/y/1.mp4', '/x/2.mp4', '/y/2.mp4']);
  });
});
