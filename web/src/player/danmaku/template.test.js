import { describe, expect, it } from 'vitest';
import { expandDanmakuUrl } from './template.js';

const episode = {
  id: 'ep-7',
  embyId: 'e7',
  mediaType: 'episode',
  title: '第七集',
  seriesTitle: '山海',
  seriesId: 'series-1',
  parentId: 'season-1',
  seasonNumber: 1,
  episodeNumber: 7,
};
const movie = { id: 'm-1', mediaType: 'movie', title: 'Blade Runner', seasonNumber: 0 };

describe('expandDanmakuUrl', () => {
  it.each([
    [
      'placeholders take their encoded values; a Chinese title as UTF-8',
      'https://dm.test/api?t={title}&s={season}&e={episode}&d={duration}',
      episode,
      1440.9,
      'https://dm.test/api?t=%E7%AC%AC%E4%B8%83%E9%9B%86&s=1&e=7&d=1440',
    ],
    ['episodeId is empty for a movie', 'https://dm.test/{episodeId}/x', movie, 0, 'https://dm.test//x'],
    ['embyId falls back to id', 'https://dm.test/{embyId}', movie, 0, 'https://dm.test/m-1'],
    [
      'unknown placeholders stay and no query is added',
      '  https://dm.test/{nope}/{id}  ',
      movie,
      0,
      'https://dm.test/{nope}/m-1',
    ],
    [
      'a plain address gets every non-empty value in order; duration 0 before the first poll',
      'https://dm.test/c.xml',
      movie,
      0,
      'https://dm.test/c.xml?id=m-1&embyId=m-1&mediaType=movie&title=Blade+Runner&duration=0',
    ],
    [
      'names already in the query are kept as they are',
      'https://dm.test/c.json?title=Mine&x=1',
      episode,
      61,
      'https://dm.test/c.json?title=Mine&x=1&id=ep-7&embyId=e7&episodeId=ep-7&seriesId=series-1&parentId=season-1&mediaType=episode&seriesTitle=%E5%B1%B1%E6%B5%B7&season=1&episode=7&duration=61',
    ],
  ])('%s', (_name, template, media, duration, expected) => {
    expect(expandDanmakuUrl(template, media, duration)).toBe(expected);
  });

  it('a plain template that is not a URL fails', () => {
    expect(() => expandDanmakuUrl('not a url', movie, 0)).toThrow();
  });
});
