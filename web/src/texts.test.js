import { describe, expect, it } from 'vitest';
import { defaultUiSettings, fillCount, genreTable, homeZoneLabels, uiTexts } from './texts.js';

describe('texts and defaults', () => {
  it('holds every section with its number of keys', () => {
    const counts = Object.fromEntries(Object.entries(uiTexts).map(([name, section]) => [name, Object.keys(section).length]));
    expect(counts).toEqual({ nav: 6, common: 38, home: 11, detail: 44, actions: 94, player: 33 });
  });

  it('fills count templates and names the weekdays from Sunday', () => {
    expect(fillCount(uiTexts.home.dailyEpisodeCount, 3)).toBe('本日更新：共3集');
    expect(uiTexts.home.weekdays[new Date(2024, 0, 7).getDay()]).toBe('周日');
    expect(uiTexts.home.weekdays).toHaveLength(7);
  });

  it('labels the home zones and starts the genre rows with "all"', () => {
    expect(homeZoneLabels).toEqual(['轮播', '分类', '媒体库']);
    expect(genreTable[0]).toEqual({ id: 'all', label: '全部', aliases: [] });
    expect(genreTable.at(-1).id).toBe('western');
    expect(new Set(genreTable.map((row) => row.id)).size).toBe(genreTable.length);
  });

  it('copies the native defaults without the search history', () => {
    expect(Object.keys(defaultUiSettings)).toHaveLength(63);
    expect('searchHistory' in defaultUiSettings).toBe(false);
    expect(defaultUiSettings.bufferSizeMb).toBe(384);
    expect(Object.isFrozen(uiTexts.common)).toBe(true);
  });
});

describe('logo and placeholder image', () => {
  it('the logo is an SVG data address with two white paths', async () => {
    const { logoSvgUri, avatarPlaceholderUrl } = await import('./texts.js');
    expect(logoSvgUri.startsWith('data:image/svg+xml,')).toBe(true);
    const svg = decodeURIComponent(logoSvgUri.slice('data:image/svg+xml,'.length));
    const doc = new DOMParser().parseFromString(svg, 'image/svg+xml');
    const root = doc.documentElement;
    expect([root.getAttribute('viewBox'), root.getAttribute('role'), root.getAttribute('aria-label')]).toEqual([
      '0 0 176 158',
      'img',
      'Tavrin',
    ]);
    expect([...doc.querySelectorAll('path')].map((path) => path.getAttribute('fill'))).toEqual(['#fff', '#fff']);
    expect(avatarPlaceholderUrl).toMatch(/avatar-placeholder.*\.png$/);
  });
});
