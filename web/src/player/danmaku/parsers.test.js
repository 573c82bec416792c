import { describe, expect, it } from 'vitest';
import { danmakuColor, danmakuMode, parseDanmaku, parseDanmakuJson, parseDanmakuXml, readableColor } from './parsers.js';

// The Latin-1 view of a text's UTF-8 bytes: what a misdecoding produces.
const misread = (text) => String.fromCharCode(...new TextEncoder().encode(text));
const pick = (list) => list.map(({ time, text, mode, color }) => ({ time, text, mode, color }));

describe('mode and colour', () => {
  it.each([
    ['4', 'bottom'],
    ['BTM', 'bottom'],
    [5, 'top'],
    ['Top', 'top'],
    ['1', 'scroll'],
    [undefined, 'scroll'],
  ])('mode %s is %s', (value, expected) => expect(danmakuMode(value)).toBe(expected));

  it.each([
    [16777215, '#ffffff'],
    [255, '#0000ff'],
    [0x1ff0000, '#ff0000'],
    ['16711680', '#ff0000'],
    [' #AbC ', '#AbC'],
    ['#12345678', '#12345678'],
    ['rgb(255, 0, 0)', 'rgb(255, 0, 0)'],
    ['HSL(120deg 50% 50% / 0.5)', 'HSL(120deg 50% 50% / 0.5)'],
    ['', undefined],
    [null, undefined],
    ['red', undefined],
    ['#12', undefined],
    // Nothing but a colour passes; the rest would reach a style property.
    ['rgb(0,0,0);background:url(x)', undefined],
    ['rgb(1,2,3) url(x)', undefined],
    ['expression(alert(1))', undefined],
  ])('colour %j is %j', (value, expected) => expect(danmakuColor(value)).toBe(expected));

  it.each([
    ['#000000', '#ffffff'],
    ['#101010', '#ffffff'],
    ['#202020', '#202020'],
    ['#000', '#000'],
    [undefined, undefined],
  ])('readable colour of %s is %s', (value, expected) => expect(readableColor(value)).toBe(expected));
});

describe('parseDanmakuJson', () => {
  it.each([
    ['a top-level array', '[[1,1,0,"a"]]', ['a']],
    ['the list under a nested object', '{"data":{"comments":[[1,1,0,"nested"]]}}', ['nested']],
    ['an empty nested list is skipped for a later key', '{"data":{"list":[]},"rows":[[1,1,0,"row"]]}', ['row']],
    ['no list at all', '{"ok":true}', []],
    ['invalid JSON', '{"comments":[', []],
  ])('%s', (_name, content, texts) => {
    expect(parseDanmakuJson(content).map((c) => c.text)).toEqual(texts);
  });

  it('reads array entries', () => {
    const list = parseDanmakuJson(
      JSON.stringify([
        [125000, 5, 255, 'blue top'],
        [12.5, 1, 16777215, 'white'],
        [-3, 1, 0, 'negative is 0'],
        ['x', 1, 0, 'not a time'],
        [4, 1, 0, '   '],
        [2, 4, 0],
      ]),
    );
    expect(list).toEqual([
      { id: 'json-array-2', time: 0, text: 'negative is 0', mode: 'scroll', color: '#ffffff' },
      // No text element: the colour element is the text (the first present).
      { id: 'json-array-5', time: 2, text: '0', mode: 'bottom', color: '#ffffff' },
      { id: 'json-array-1', time: 12.5, text: 'white', mode: 'scroll', color: '#ffffff' },
      { id: 'json-array-0', time: 125, text: 'blue top', mode: 'top', color: '#0000ff' },
    ]);
  });

  it('reads object and text entries', () => {
    const list = parseDanmakuJson(
      JSON.stringify({
        comments: [
          { p: '3.2,4,#ff0000', text: 'red bottom', id: 77 },
          { timeMs: 4500, m: ' by timeMs ' },
          { vpos: 250, content: 'by vpos' },
          { time: 1500 },
          { time: 1500, msg: 'ms time', colour: '#0a0a0a' },
          { t: '', at: '7', comment: 'numeric text counts, empty does not' },
          { time: null, body: 'no time' },
          { p: '-1,1,#fff', text: 'negative' },
          'plain text entry',
          42,
        ],
      }),
    );
    expect(list).toEqual([
      { id: 'json-4', time: 1.5, text: 'ms time', mode: 'scroll', color: '#ffffff' },
      { id: 'json-2', time: 2.5, text: 'by vpos', mode: 'scroll' },
      { id: '77', time: 3.2, text: 'red bottom', mode: 'bottom', color: '#ff0000' },
      { id: 'json-1', time: 4.5, text: 'by timeMs', mode: 'scroll' },
      { id: 'json-5', time: 7, text: 'numeric text counts, empty does not', mode: 'scroll' },
      { id: 'json-8', time: 8, text: 'plain text entry', mode: 'scroll' },
    ]);
  });

  it('repairs misdecoded text and keeps genuine accents', () => {
    const list = parseDanmakuJson(JSON.stringify([misread('好看'), 'déjà vu']));
    expect(list.map((c) => c.text)).toEqual(['好看', 'déjà vu']);
  });
});

describe('parseDanmakuXml', () => {
  it('reads d and comment elements', () => {
    const xml = `<?xml version="1.0"?><i>
      <d p="61.3,1,25,16711680">scroll red</d>
      <d>no p nor time</d>
      <comment time="5" mode="top" color="#00ff00" id="c-1"> top green </comment>
      <d p="abc,1,25,0">dropped</d>
      <d p="2,4,25,0">   </d>
      <d p="-4,4,25,1">negative</d>
    </i>`;
    expect(parseDanmakuXml(xml)).toEqual([
      { id: 'xml-1', time: 0, text: 'no p nor time', mode: 'scroll' },
      { id: 'xml-5', time: 0, text: 'negative', mode: 'bottom', color: '#ffffff' },
      { id: 'c-1', time: 5, text: 'top green', mode: 'top', color: '#00ff00' },
      { id: 'xml-0', time: 61.3, text: 'scroll red', mode: 'scroll', color: '#ff0000' },
    ]);
  });

  it('a broken document gives nothing', () => {
    expect(parseDanmakuXml('<i><d p="1">open')).toEqual([]);
  });

  it('markup inside a comment stays text', () => {
    const list = parseDanmakuXml('<i><d p="1,1,25,0">&lt;img src=x onerror=alert(1)&gt;</d></i>');
    expect(list[0].text).toBe('<img src=x onerror=alert(1)>');
  });
});

describe('parseDanmaku', () => {
  it.each([
    ['empty content', '   ', '', []],
    ['JSON by content type', ' [[1,1,0,"j"]]', 'application/json', ['j']],
    ['JSON by its first character', '{"list":[[1,1,0,"j"]]}', 'text/plain', ['j']],
    ['XML by content type', '<i><d p="1">x</d></i>', 'text/xml; charset=utf-8', ['x']],
    ['XML by its first character', '<i><d p="1">x</d></i>', '', ['x']],
    ['broken JSON does not fall through', '[oops', 'text/plain', []],
    ['broken XML gives nothing', '<i><d>', 'application/xml', []],
    ['plain lines: a number, white space and text', '12 word\r\nalone\n3.5\ttwo words', '', ['word', 'two words']],
  ])('%s', (_name, content, type, texts) => {
    expect(parseDanmaku(content, type).map((c) => c.text)).toEqual(texts);
  });

  it('plain lines keep their order and line ids', () => {
    expect(parseDanmaku('12 word\nalone\n3 later', '')).toEqual([
      { id: 'line-0', time: 12, text: 'word', mode: 'scroll' },
      { id: 'line-2', time: 3, text: 'later', mode: 'scroll' },
    ]);
  });

  it('sorts each document by time', () => {
    expect(pick(parseDanmaku('[[3,1,0,"c"],[1,1,0,"a"],[2,1,0,"b"]]')).map((c) => c.text)).toEqual(['a', 'b', 'c']);
  });
});
