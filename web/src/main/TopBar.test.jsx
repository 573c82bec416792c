import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { cleanup, fireEvent } from '@testing-library/react';
import { installFakeBridge, flushPromises, serverProfile } from '../test/fakeBridge.js';
import TopBar from './TopBar.jsx';
import { renderInStore, withSettings } from './pageHarness.jsx';

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

const servers = [
  serverProfile(),
  serverProfile({
    id: 'srv-2',
    name: '',
    icon: 'server',
    lines: [
      { id: 'a', name: '电信', url: 'http://127.0.0.1:1' },
      { id: 'b', name: '联通', url: 'http://127.0.0.1:2' },
    ],
  }),
];

// The bar's handlers as the tests name them, and the actions they are.
const ACTIONS = {
  onQueryChange: 'setQuery',
  onSearch: 'runSearch',
  onPickSearchHistory: 'pickSearchHistory',
  onDeleteSearchHistory: 'deleteSearchHistory',
  onClearSearchHistory: 'clearSearchHistory',
  onHomeZone: 'openHomeZone',
  onRefresh: 'refreshView',
  onOpenSettings: 'openSettings',
  onOpenServers: 'openServers',
  onSwitchServer: 'switchServer',
  onOpenPlaylists: 'openPlaylists',
};

function renderBar({ searchHistory = ['沙丘', 'Dune'] } = {}, actions = 'mock') {
  const view = renderInStore(<TopBar />, {
    actions,
    state: {
      view: 'home',
      homeZone: 1,
      query: '',
      settings: withSettings({ servers, activeServerId: servers[0].id, searchHistory }),
    },
  });
  const props = Object.fromEntries(Object.entries(ACTIONS).map(([name, action]) => [name, view.actions[action]]));
  return { ...view, props };
}

let bridge;
beforeEach(() => {
  vi.useFakeTimers();
  bridge = installFakeBridge();
});
afterEach(() => {
  cleanup();
  bridge.uninstall();
  vi.useRealTimers();
});

describe('TopBar', () => {
  it('window buttons call the window control with their action', async () => {
    const { container } = renderBar({}, 'real');
    const buttons = [...container.querySelectorAll('.main-window-controls button')];
    expect(buttons.map((button) => button.title)).toEqual(['Minimize', 'Maximize', 'Close']);
    buttons.forEach((button) => fireEvent.click(button));
    await act(() => flushPromises());
    expect(bridge.callsOf('main_window_control')).toEqual([
      { action: 'minimize' },
      { action: 'maximize' },
      { action: 'close' },
    ]);
  });

  it('marks the zone of the home view and the page buttons', () => {
    const { container, props, update } = renderBar();
    const zones = [...container.querySelectorAll('.side-nav .nav-button')].slice(1, 4);
    expect(zones.map((button) => button.classList.contains('active'))).toEqual([false, true, false]);
    expect(zones.map((button) => button.title)).toEqual(['轮播', '分类', '媒体库']);
    fireEvent.click(zones[2]);
    expect(props.onHomeZone).toHaveBeenCalledWith(2);
    update({ view: 'playlists' });
    expect(container.querySelectorAll('.side-nav .nav-button.active')).toHaveLength(1);
    expect(container.querySelector('.playlist-nav').classList.contains('active')).toBe(true);
  });

  it('the server switch opens the servers page; its context menu lists servers and lines', () => {
    const { container, props } = renderBar();
    const button = container.querySelector('.server-switch');
    fireEvent.click(button);
    expect(props.onOpenServers).toHaveBeenCalled();
    fireEvent.contextMenu(button);
    const groups = container.querySelectorAll('.quick-server-group');
    expect([...groups].map((group) => group.querySelector('.quick-server-main').textContent)).toEqual(['Home Emby', 'Emby']);
    fireEvent.click(groups[1].querySelector('.quick-server-main'));
    expect(props.onSwitchServer).toHaveBeenLastCalledWith('srv-2');
    expect(container.querySelector('.quick-server-menu')).not.toBeNull();
    fireEvent.click(groups[1].querySelectorAll('.quick-server-line')[1]);
    expect(props.onSwitchServer).toHaveBeenLastCalledWith('srv-2', 'b');
    expect(container.querySelector('.quick-server-menu')).toBeNull();
  });

  // Each way out of the quick server menu, and the presses that keep it.
  it.each([
    ['Escape', false, ({ container }) => fireEvent.keyDown(container, { key: 'Escape' })],
    ['a press on the page', false, () => fireEvent.pointerDown(document.body)],
    ['a search', false, ({ container }) => fireEvent.submit(container.querySelector('.search-control'))],
    ['a view change', false, ({ update }) => update({ view: 'search' })],
    ['a press inside it', true, ({ container }) => fireEvent.pointerDown(container.querySelector('.quick-server-line'))],
    ['a press on its button', true, ({ container }) => fireEvent.pointerDown(container.querySelector('.server-switch'))],
    ['another key', true, ({ container }) => fireEvent.keyDown(container, { key: 'Enter' })],
  ])('the quick server menu after %s stays open: %s', (_, stays, happen) => {
    const view = renderBar();
    fireEvent.contextMenu(view.container.querySelector('.server-switch'));
    expect(view.container.querySelector('.quick-server-menu')).not.toBeNull();
    happen(view);
    expect(Boolean(view.container.querySelector('.quick-server-menu'))).toBe(stays);
  });

  it('Escape leaves the search field and closes its history at once; then it closes nothing', () => {
    const { container } = renderBar();
    const field = container.querySelector('.search-field');
    act(() => field.focus());
    expect(container.querySelector('.search-control').classList.contains('is-focused')).toBe(true);
    const escape = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    act(() => field.dispatchEvent(escape));
    expect(escape.defaultPrevented).toBe(true);
    expect(document.activeElement).not.toBe(field);
    expect(container.querySelector('.search-control').classList.contains('is-focused')).toBe(false);
    const again = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    act(() => document.body.dispatchEvent(again));
    expect(again.defaultPrevented).toBe(false);
  });

  it('keeps the history open 160 ms after the field loses focus; entries search, the x only deletes', () => {
    const { container, props } = renderBar();
    const control = container.querySelector('.search-control');
    const field = container.querySelector('.search-field');
    fireEvent.focus(field);
    expect(control.classList.contains('is-focused')).toBe(true);
    fireEvent.blur(field);
    act(() => vi.advanceTimersByTime(159));
    expect(control.classList.contains('is-focused')).toBe(true);
    act(() => vi.advanceTimersByTime(1));
    expect(control.classList.contains('is-focused')).toBe(false);

    const [first] = container.querySelectorAll('.search-history-item');
    const press = new MouseEvent('mousedown', { bubbles: true, cancelable: true });
    first.dispatchEvent(press);
    expect(press.defaultPrevented).toBe(true);
    fireEvent.click(first.querySelector('.search-history-delete'));
    expect(props.onDeleteSearchHistory).toHaveBeenCalledWith('沙丘');
    expect(props.onPickSearchHistory).not.toHaveBeenCalled();
    fireEvent.focus(field);
    fireEvent.click(first);
    expect(props.onQueryChange).toHaveBeenCalledWith('沙丘');
    expect(props.onPickSearchHistory).toHaveBeenCalledWith('沙丘');
    expect(control.classList.contains('is-focused')).toBe(false);
    fireEvent.click(container.querySelector('.search-history-head button'));
    expect(props.onClearSearchHistory).toHaveBeenCalled();
    fireEvent.submit(control);
    expect(props.onSearch).toHaveBeenCalledWith();
  });

  // The page keeps five; a stored document may hold any number, and the
  // panel is redrawn with the frame.
  it('draws no more history entries than the page keeps', () => {
    const searchHistory = Array.from({ length: 5000 }, (_, i) => `q${i}`);
    const { container } = renderBar({ searchHistory });
    const entries = [...container.querySelectorAll('.search-history-item')].map((item) => item.textContent);
    expect(entries).toEqual(['q0', 'q1', 'q2', 'q3', 'q4']);
  });

  it('shows the empty history text without entries', () => {
    const { container } = renderBar({ searchHistory: [] });
    expect(container.querySelector('.search-history-empty').textContent).toBe('暂无搜索历史');
    expect(container.querySelector('.search-history-head')).toBeNull();
  });
});
