import { readFileSync, readdirSync } from 'node:fs';
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { defaultUiSettings, fillCount, genreTable, homeZoneLabels, pageTexts, uiTexts } from './texts.js';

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

describe('one text dictionary', () => {
  // Every module of the page except the dictionary itself, its tests and
  // the test fixtures (whose data stands for what the native side sends).
  const root = `${dirname(fileURLToPath(import.meta.url))}/`;
  const modules = readdirSync(root, { recursive: true })
    .filter((file) => /\.jsx?$/.test(file) && !/\.test\.jsx?$/.test(file))
    .filter((file) => file !== 'texts.js' && !file.startsWith('test/'));
  const codeLines = (file) =>
    readFileSync(`${root}${file}`, 'utf8')
      .split('\n')
      .map((line, index) => ({ where: `${file}:${index + 1}`, line }))
      .filter(({ line }) => !/^\s*(\/\/|\/\*|\*)/.test(line));
  const offending = (pattern) =>
    modules
      .flatMap((file) => codeLines(file).filter(({ line }) => pattern.test(line)))
      .map(({ where, line }) => `${where}: ${line.trim()}`);

  it('finds the modules it scans', () => {
    expect(modules).toEqual(expect.arrayContaining(['main/MainApp.jsx', 'player/PlayerWindow.jsx']));
  });

  it('leaves no Chinese text spelled outside the dictionary', () => {
    expect(offending(/[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]/)).toEqual([]);
  });

  it('leaves no worded title, label or placeholder spelled in a page', () => {
    expect(offending(/\b(title|aria-label|placeholder|alt)="[^"]*\p{L}/u)).toEqual([]);
    expect(offending(/>[^<>{}=()]*\p{L}{2,}[^<>{}=()]*<\//u)).toEqual([]);
  });

  it('keeps the page texts frozen, without empty entries', () => {
    const entries = Object.entries(pageTexts).flatMap(([name, section]) =>
      Object.entries(section).map(([key, text]) => [`${name}.${key}`, text]),
    );
    expect(entries.filter(([, text]) => typeof text !== 'string' || text === '')).toEqual([]);
    expect(Object.isFrozen(pageTexts.servers)).toBe(true);
  });
});
