import { describe, expect, it } from 'vitest';
import { repairMisdecodedText } from './repairMisdecodedText.js';

// Latin-1 view of a text's UTF-8 bytes: what a mis-decoding produces.
const misread = (text) => String.fromCharCode(...new TextEncoder().encode(text));

describe('repairMisdecodedText', () => {
  it.each([
    ['Chinese read as Latin-1 is restored', misread('中文弹幕'), '中文弹幕'],
    ['NULs and outer blanks of the repair are dropped', misread(' 好\u0000 '), '好'],
    ['a genuine French word is left alone', 'café crème', 'café crème'],
    ['text with a character above one byte is left alone', 'é中', 'é中'],
    ['text without the tell-tale characters is untouched', 'plain 文本', 'plain 文本'],
    ['a lone lead byte is not UTF-8 and stays', 'Ã', 'Ã'],
  ])('%s', (_name, input, expected) => {
    expect(repairMisdecodedText(input)).toBe(expected);
  });
});
