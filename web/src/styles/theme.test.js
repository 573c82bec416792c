import { readFileSync, readdirSync } from 'node:fs';
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

// Every colour the pages paint is a custom property of the token files, and
// the light theme is those properties swapped: a literal colour anywhere else,
// or a light-mode rule that sets a property of its own, would let one element
// drift from the theme.
const root = `${dirname(fileURLToPath(import.meta.url))}/..`;
const TOKEN_FILES = ['styles/tokens.css', 'styles/themes.css'];
const files = readdirSync(root, { recursive: true }).map((file) => file.replaceAll('\\', '/'));
const sheets = files.filter((file) => file.endsWith('.css') && !TOKEN_FILES.includes(file));
const modules = files.filter((file) => /\.jsx?$/.test(file) && !/\.test\.jsx?$/.test(file) && !file.startsWith('test/'));

const NAMED = 'white|black|gr[ae]y|silver|red|green|blue|yellow|orange|purple|pink|navy|teal|maroon|olive|lime|aqua|fuchsia';
const LITERAL = new RegExp(
  `(?<![\\w&-])#(?:[0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})\\b|\\b(?:rgba?|hsla?|hwb|lab|lch|oklab|oklch|color)\\(|(?<![\\w-])(?:${NAMED})(?![\\w-])`,
  'i',
);

// In code, a colour name counts only as a whole string ('white').
const MODULE_LITERAL = new RegExp(
  `(?<![\\w&-])#(?:[0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})\\b|\\b(?:rgba?|hsla?|hwb|lab|lch|oklab|oklch|color)\\(|['"\`]\\s*(?:${NAMED})\\s*['"\`]`,
  'i',
);

const read = (file) => readFileSync(`${root}/${file}`, 'utf8');

// The innermost blocks of a sheet (comments dropped) as selector and
// declarations, with the line each block starts on.
function blocks(file) {
  const text = read(file).replace(/\/\*[\s\S]*?\*\//g, (comment) => comment.replace(/[^\n]/g, ' '));
  return [...text.matchAll(/([^{}]*)\{([^{}]*)\}/g)].map((match) => ({
    where: `${file}:${text.slice(0, match.index + match[1].search(/\S|$/)).split('\n').length}`,
    selector: match[1].trim().replace(/\s+/g, ' '),
    declarations: match[2]
      .split(';')
      .map((declaration) => declaration.trim())
      .filter(Boolean),
  }));
}

// A module line may keep a literal colour only where the page cannot reach a
// custom property (an image's own markup, a colour taken from data), and then
// says so with "colour literal:" on that line or one of the three above.
function literalLines(file) {
  const lines = read(file).split('\n');
  return lines
    .map((line, index) => ({
      where: `${file}:${index + 1}`,
      line,
      before: lines.slice(Math.max(0, index - 3), index).join('\n'),
    }))
    .filter(({ line }) => !/^\s*(\/\/|\/\*|\*)/.test(line))
    .filter(({ line }) => MODULE_LITERAL.test(line.replace(/\/\/.*$/, '')))
    .filter(({ line, before }) => !/colour literal:/.test(line) && !/colour literal:/.test(before))
    .map(({ where, line }) => `${where}: ${line.trim()}`);
}

describe('colours through the theme tokens', () => {
  it('finds the sheets and modules it scans', () => {
    expect(sheets).toEqual(expect.arrayContaining(['styles/glass.css', 'styles/detail.css', 'styles/player.css']));
    expect(modules).toEqual(expect.arrayContaining(['main/MainApp.jsx', 'player/danmaku/DanmakuOverlay.js']));
  });

  it('spells no colour in a sheet outside the token files', () => {
    const found = sheets.flatMap((file) =>
      blocks(file).flatMap(({ where, declarations }) =>
        declarations
          .filter((declaration) => LITERAL.test(declaration.replace(/^[\w-]+\s*:/, '')))
          .map((d) => `${where}: ${d}`),
      ),
    );
    expect(found).toEqual([]);
  });

  it('spells no colour in a page module without saying why', () => {
    expect(modules.flatMap(literalLines)).toEqual([]);
  });

  it('lets light-mode rules only swap custom properties', () => {
    const found = [...sheets, ...TOKEN_FILES].flatMap((file) =>
      blocks(file)
        .filter(({ selector }) => selector.includes('light-mode'))
        .flatMap(({ where, selector, declarations }) =>
          declarations.filter((d) => !d.startsWith('--')).map((d) => `${where}: ${selector} { ${d} }`),
        ),
    );
    expect(found).toEqual([]);
  });

  it('defines every custom property a sheet uses', () => {
    const defined = new Set([
      ...[...sheets, ...TOKEN_FILES].flatMap((file) => [...read(file).matchAll(/(--[\w-]+)\s*:/g)].map((m) => m[1])),
      // Set by the page on one element (a count, an index, a distance).
      ...modules.flatMap((file) => [...read(file).matchAll(/['"](--[\w-]+)['"]/g)].map((m) => m[1])),
    ]);
    const used = [...sheets, ...TOKEN_FILES].flatMap((file) =>
      [...read(file).matchAll(/var\((--[\w-]+)\s*\)/g)].map((m) => `${file}: ${m[1]}`),
    );
    expect(used.filter((use) => !defined.has(use.split(': ')[1]))).toEqual([]);
  });
});
