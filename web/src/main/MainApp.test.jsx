import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { StrictMode, act } from 'react';
import { cleanup, fireEvent, render } from '@testing-library/react';
import { installFakeBridge, serverProfile } from '../test/fakeBridge.js';
import { settle } from '../test/settle.js';
import MainApp from './MainApp.jsx';
import { fakeWindowTimers } from '../test/fakeTimers.js';

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

const hero = { id: 'm1', title: '山海', mediaType: 'movie', backdrops: [] };
const homeAnswer = {
  ok: true,
  message: '',
  data: { categories: [], continueWatching: [], latest: [], rows: [], carousel: [hero], trends: [], hero },
};

let bridge;
beforeEach(() => {
  fakeWindowTimers();
});
afterEach(() => {
  cleanup();
  bridge.uninstall();
  vi.useRealTimers();
});

function start(options) {
  bridge = installFakeBridge(options);
  return render(<MainApp />);
}

describe('MainApp frame', () => {
  it('starts without a token on the empty home page and loads nothing', async () => {
    const { container } = start({});
    await settle();
    expect(container.querySelector('.empty-home .empty-panel')).not.toBeNull();
    expect(bridge.callsOf('get_emby_home')).toHaveLength(0);
  });

  it('shows the home page of a logged-in server and switches views after 160 ms', async () => {
    const { container } = start({
      settings: { servers: [serverProfile()], activeServerId: 'srv-1' },
      handlers: { get_emby_home: () => homeAnswer },
    });
    await settle();
    expect(container.querySelector('.home-viewport')).not.toBeNull();
    fireEvent.click(container.querySelector('.playlist-nav'));
    expect(container.querySelector('.workspace').classList.contains('is-leaving')).toBe(true);
    await settle(159);
    expect(container.querySelector('.playlists-page')).toBeNull();
    await settle(1);
    expect(container.querySelector('.playlists-page')).not.toBeNull();
    expect(container.querySelector('.playlist-nav').classList.contains('active')).toBe(true);
    expect(container.querySelector('.workspace').classList.contains('is-leaving')).toBe(false);
  });

  it('follows the theme setting and the system preference', async () => {
    const listeners = [];
    window.matchMedia = vi.fn(() => ({
      matches: true,
      addEventListener: (_name, handler) => listeners.push(handler),
      removeEventListener: () => {},
    }));
    const { container } = start({ settings: { themeMode: 'system' } });
    await settle();
    const shell = container.querySelector('.app-shell');
    expect(shell.classList.contains('light-mode')).toBe(true);
    act(() => listeners.forEach((handler) => handler({ matches: false })));
    expect(shell.classList.contains('light-mode')).toBe(false);
    delete window.matchMedia;
  });

  it('shows the failure on the empty home page and in the toast, but no toast on the settings page', async () => {
    const { container } = start({
      settings: { servers: [serverProfile()], activeServerId: 'srv-1' },
      handlers: { get_emby_home: () => ({ ok: false, message: 'Emby is down.' }) },
    });
    await settle();
    expect(container.querySelector('.empty-panel p').textContent).toBe('Emby is down.');
    expect(container.querySelector('.global-toast.error').textContent).toBe('Emby is down.');
    fireEvent.click(container.querySelector('.settings-button:not(.refresh-button)'));
    await settle(160);
    expect(container.querySelector('.settings-page')).not.toBeNull();
    expect(container.querySelector('.global-toast')).toBeNull();
  });

  it('under strict mode subscribes once and exchanges a launch code once', async () => {
    bridge = installFakeBridge({
      handlers: {
        'deep_link|get_current': () => ['tavrin://oauth/trakt?code=c1&state=s'],
        complete_trakt_auth: () => ({ ok: false, message: 'Trakt auth state mismatch.' }),
      },
    });
    const view = render(
      <StrictMode>
        <MainApp />
      </StrictMode>,
    );
    await settle();
    expect(bridge.callsOf('complete_trakt_auth')).toEqual([{ code: 'c1', state: 's' }]);
    expect(bridge.listenerCount('playback-updated')).toBe(1);
    expect(bridge.listenerCount('deep-link')).toBe(1);
    view.unmount();
    expect(bridge.listenerCount('playback-updated')).toBe(0);
  });
});
