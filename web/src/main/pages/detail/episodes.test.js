import { describe, expect, it } from 'vitest';
import { clampPage, episodeCode, episodeGroups, groupIndexFor, groupMembers, pageCount, pageSlice } from './episodes.js';

const season = (count, numberOf = (index) => index + 1) =>
  Array.from({ length: count }, (_, index) => ({ id: `e${index}`, episodeNumber: numberOf(index), seasonNumber: 1 }));

describe('episode groups', () => {
  it.each([
    [12, []],
    [13, ['1-13']],
    [24, ['1-24']],
    [25, ['1-24', '25-25']],
    [50, ['1-24', '25-48', '49-50']],
  ])('%i episodes have groups %j', (count, ids) => {
    expect(episodeGroups(count).map((group) => group.id)).toEqual(ids);
  });

  it('labels buttons with two digits at least', () => {
    const episodes = [{ id: 'a', episodeNumber: 5 }, { id: 'b', episodeNumber: 10 }, ...season(11, () => 0)];
    const members = groupMembers(episodes, episodeGroups(episodes.length)[0]);
    expect(members.slice(0, 3).map((member) => member.label)).toEqual(['05', '10', '03']);
    const long = season(1000);
    expect(groupMembers(long, { start: 1000, end: 1000 }).map((member) => member.label)).toEqual(['1000']);
  });

  it('picks a group by episode number and follows the selected episode', () => {
    const episodes = season(50);
    const groups = episodeGroups(50);
    expect(groupMembers(episodes, groups[2]).map((member) => member.index)).toEqual([48, 49]);
    expect(groupIndexFor(episodes, groups, 30)).toBe(1);
    expect(groupIndexFor(episodes, groups, -1)).toBe(0);
    expect(groupIndexFor(episodes, [], 30)).toBe(0);
  });

  it('groups a season numbered outside 1..count by position, keeping its own numbers as labels', () => {
    const episodes = season(24, (index) => index + 25);
    const groups = episodeGroups(24);
    const members = groupMembers(episodes, groups[0]);
    expect(members).toHaveLength(24);
    expect(members[0].label).toBe('25');
    expect(groupIndexFor(episodes, groups, 23)).toBe(0);
  });
});

describe('episode pages', () => {
  it('has 5 pages of 5 for 23 episodes, the last holding 3', () => {
    const episodes = season(23);
    expect(pageCount(23, 5)).toBe(5);
    expect(pageSlice(episodes, 4, 5).map((episode) => episode.id)).toEqual(['e20', 'e21', 'e22']);
  });

  it('clamps the page when the count of pages shrinks', () => {
    expect(clampPage(3, 12, 3)).toBe(3);
    expect(clampPage(3, 12, 8)).toBe(1);
    expect(clampPage(-1, 12, 8)).toBe(0);
    expect(pageCount(0, 5)).toBe(1);
  });

  it('codes episodes as S and E, season 0 as 1 and a missing number by position', () => {
    expect(episodeCode({ seasonNumber: 2, episodeNumber: 5 }, 0)).toBe('S2E5');
    expect(episodeCode({ seasonNumber: 0, episodeNumber: 0 }, 6)).toBe('S1E7');
  });
});
