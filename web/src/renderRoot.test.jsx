import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'react';
import { isPlayerAddress, renderRoot } from './renderRoot.jsx';

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

describe('renderRoot', () => {
  it.each([
    ['#/player', true],
    ['#/player?x=1', true],
    ['', false],
    ['#/', false],
    ['#/settings', false],
    ['#player', false],
  ])('fragment %j chooses the player: %s', (hash, player) => {
    expect(isPlayerAddress(hash)).toBe(player);
  });

  let root = null;
  afterEach(() => {
    if (root) act(() => root.unmount());
    root = null;
    document.body.innerHTML = '';
  });

  it.each([
    ['#/player', '.player-shell'],
    ['', '.app-shell'],
  ])('renders the application of %j', (hash, selector) => {
    document.body.innerHTML = '<div id="root"></div>';
    act(() => {
      root = renderRoot(document, hash);
    });
    expect(document.querySelector(selector)).not.toBeNull();
    expect(document.body.classList.contains('player-page')).toBe(selector === '.player-shell');
  });
});
