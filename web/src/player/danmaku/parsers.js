// Comment documents (JSON, XML or plain lines) to a list of comments
// {id, time, text, color?, mode}, time in seconds of media time.
//
// Comment services disagree on nearly every field name, so the JSON reader
// looks for the list under the common keys and reads each entry in the
// shapes seen in the wild (bare arrays, "p" attribute texts, named fields).
// Nothing here throws: a broken document is an empty list. XML is read only
// with DOMParser, and a comment's text stays text; the overlay sets it with
// textContent.

import { repairMisdecodedText } from '../repairMisdecodedText.js';

const MAX_TIME = Number.MAX_SAFE_INTEGER;
const LIST_KEYS = ['comments', 'comment', 'danmaku', 'danmus', 'items', 'result', 'list', 'data', 'records', 'rows'];
const TIME_KEYS = ['time', 'at', 'position', 'progress', 'ts', 't'];
const TEXT_KEYS = ['text', 'comment', 'content', 'm', 'message', 'body', 'msg'];

const present = (value) => value !== undefined && value !== null;
const firstPresent = (values) => values.find(present);
const clampTime = (time) => Math.min(MAX_TIME, Math.max(0, time));

export function danmakuMode(value) {
  const mode = present(value) ? String(value).toLowerCase() : '';
  if (mode === '4' || mode === 'bottom' || mode === 'btm') return 'bottom';
  if (mode === '5' || mode === 'top') return 'top';
  return 'scroll';
}

function numberColor(number) {
  if (!Number.isFinite(number) || number < 0) return undefined;
  return `#${Math.floor(number).toString(16).padStart(6, '0').slice(-6)}`;
}

// rgb()/hsl() forms are taken only as one well-formed call of numbers,
// units and separators, so nothing but a colour can ride along.
const FUNCTION_COLOR = /^(?:rgb|hsl)a?\([\s\d.,%/+-]*(?:deg|grad|rad|turn)?[\s\d.,%/+-]*\)$/i;

export function danmakuColor(value) {
  if (!present(value) || value === '') return undefined;
  if (typeof value === 'number') return numberColor(value);
  const trimmed = String(value).trim();
  if (/^#[0-9a-f]{3,8}$/i.test(trimmed)) return trimmed;
  if (/^\d+$/.test(trimmed)) return numberColor(Number(trimmed));
  if (FUNCTION_COLOR.test(trimmed)) return trimmed;
  return undefined;
}

// A near-black comment would vanish against its own dark shadow.
export function readableColor(color) {
  if (typeof color !== 'string' || !/^#[0-9a-f]{6}$/i.test(color)) return color;
  const red = parseInt(color.slice(1, 3), 16);
  const green = parseInt(color.slice(3, 5), 16);
  const blue = parseInt(color.slice(5, 7), 16);
  // colour literal: a comment's colour is data, and white its readable stand-in.
  return red + green + blue < 96 ? '#ffffff' : color;
}

// A finite number or numeric text counts; null, empty text and the rest do
// not.
function numericField(value) {
  if (typeof value === 'number') return Number.isFinite(value) ? value : undefined;
  if (typeof value === 'string' && value.trim() !== '') {
    const number = Number(value.trim());
    return Number.isFinite(number) ? number : undefined;
  }
  return undefined;
}

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

export function findDanmakuList(value) {
  if (Array.isArray(value)) return value;
  if (!isObject(value)) return [];
  for (const key of LIST_KEYS) {
    const entry = value[key];
    if (Array.isArray(entry)) return entry;
    if (isObject(entry)) {
      const inner = findDanmakuList(entry);
      if (inner.length > 0) return inner;
    }
  }
  return [];
}

function arrayEntry(entry, index) {
  let time = Number(entry[0]);
  if (!Number.isFinite(time)) return null;
  time = clampTime(time);
  const raw = firstPresent([entry[3], entry[2], entry[entry.length - 1]]);
  const text = present(raw) ? String(raw).trim() : '';
  if (!text) return null;
  if (time > 1000) time /= 1000;
  return comment(`json-array-${index}`, time, repairMisdecodedText(text), entry[2], entry[1]);
}

function objectEntry(entry, index) {
  const parts = present(entry.p) ? String(entry.p).split(',') : [];
  let time = numericField(parts[0]);
  if (time === undefined && numericField(entry.timeMs) !== undefined) time = numericField(entry.timeMs) / 1000;
  if (time === undefined && numericField(entry.vpos) !== undefined) time = numericField(entry.vpos) / 100;
  if (time === undefined) {
    const field = TIME_KEYS.map((key) => numericField(entry[key])).find((value) => value !== undefined);
    if (field !== undefined) time = field > 1000 ? field / 1000 : field;
  }
  const raw = firstPresent(TEXT_KEYS.map((key) => entry[key]));
  const text = present(raw) ? String(raw).trim() : '';
  if (!text || time === undefined || time < 0) return null;
  const id = present(entry.id) && entry.id !== '' ? String(entry.id) : `json-${index}`;
  const partColor = parts[2] !== undefined && parts[2].trim() !== '' ? parts[2] : parts[3];
  const color = [entry.color, entry.colour, partColor].find((value) => present(value) && value !== '');
  const mode = firstPresent([entry.type, entry.mode, entry.position, parts[1]]);
  return comment(id, time, repairMisdecodedText(text), color, mode);
}

function comment(id, time, text, rawColor, rawMode) {
  const color = readableColor(danmakuColor(rawColor));
  const item = { id, time, text, mode: danmakuMode(rawMode) };
  if (color) item.color = color;
  return item;
}

const byTime = (a, b) => a.time - b.time;

export function parseDanmakuJson(content) {
  let document;
  try {
    document = JSON.parse(content);
  } catch {
    return [];
  }
  const out = [];
  findDanmakuList(document).forEach((entry, index) => {
    let item = null;
    if (Array.isArray(entry)) item = arrayEntry(entry, index);
    else if (typeof entry === 'string')
      item = { id: `json-${index}`, time: index, text: repairMisdecodedText(entry), mode: 'scroll' };
    else if (isObject(entry)) item = objectEntry(entry, index);
    if (item) out.push(item);
  });
  return out.sort(byTime);
}

export function parseDanmakuXml(content) {
  let document;
  try {
    document = new DOMParser().parseFromString(content, 'application/xml');
  } catch {
    return [];
  }
  if (!document || document.getElementsByTagName('parsererror').length > 0) return [];
  const out = [];
  const elements = Array.from(document.getElementsByTagName('*')).filter(
    (element) => element.localName === 'd' || element.localName === 'comment',
  );
  elements.forEach((element, index) => {
    const parts = element.hasAttribute('p') ? element.getAttribute('p').split(',') : [];
    const rawTime = parts.length > 0 ? parts[0] : element.getAttribute('time');
    const time = Number(rawTime);
    if (!Number.isFinite(time)) return;
    const text = (element.textContent || '').trim();
    if (!text) return;
    const id = element.getAttribute('id') || `xml-${index}`;
    const mode = parts.length > 1 ? parts[1] : element.getAttribute('mode');
    const color = parts.length > 3 ? parts[3] : element.getAttribute('color');
    out.push(comment(id, clampTime(time), text, color, mode));
  });
  return out.sort(byTime);
}

const PLAIN_LINE = /^(\d+(?:\.\d+)?)\s+(\S.*)$/;

export function parseDanmakuLines(content) {
  const out = [];
  String(content)
    .split('\n')
    .forEach((line, index) => {
      const match = PLAIN_LINE.exec(line.endsWith('\r') ? line.slice(0, -1) : line);
      if (match) out.push({ id: `line-${index}`, time: Number(match[1]), text: match[2], mode: 'scroll' });
    });
  return out;
}

export function parseDanmaku(content, contentType) {
  const body = typeof content === 'string' ? content.trim() : '';
  if (!body) return [];
  const type = typeof contentType === 'string' ? contentType.toLowerCase() : '';
  if (type.includes('json') || body.startsWith('{') || body.startsWith('[')) return parseDanmakuJson(body);
  if (type.includes('xml') || body.startsWith('<')) return parseDanmakuXml(body);
  return parseDanmakuLines(body);
}
