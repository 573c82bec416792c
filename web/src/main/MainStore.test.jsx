import { afterEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { cleanup, render } from '@testing-library/react';
import { createMainStore } from './mainState.js';
import { MainStoreProvider, shallowEqual, useMainActions, useMainRefs, useMainState } from './MainStore.jsx';

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

afterEach(cleanup);

describe('the main store provider', () => {
  it.each([
    ['useMainState', () => useMainState((state) => state.view)],
    ['useMainActions', () => useMainActions()],
    ['useMainRefs', () => useMainRefs()],
  ])('%s refuses use without the provider above', (name, hook) => {
    function Orphan() {
      hook();
      return null;
    }
    // React reports the thrown error before rethrowing it; kept quiet.
    const quiet = (event) => event.preventDefault();
    window.addEventListener('error', quiet);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Orphan />)).toThrow(`${name}() needs a <MainStoreProvider>`);
    vi.restoreAllMocks();
    window.removeEventListener('error', quiet);
  });

  it('draws a reader again only when its own part changes; equal picks keep their identity', () => {
    const store = createMainStore();
    const actions = { marker: () => {} };
    const drawn = { view: 0, pair: 0 };
    const picks = [];
    function View() {
      drawn.view += 1;
      return <span>{useMainState((state) => state.view)}</span>;
    }
    function Pair() {
      drawn.pair += 1;
      const pick = useMainState((state) => ({ query: state.query, zone: state.homeZone }), shallowEqual);
      picks.push(pick);
      expect(useMainActions()).toBe(actions);
      return null;
    }
    const { container } = render(
      <MainStoreProvider store={store} actions={actions}>
        <View />
        <Pair />
      </MainStoreProvider>,
    );
    act(() => store.setState({ carouselIndex: 3, toast: { tone: 'ok', message: 'x' } }));
    expect(drawn).toEqual({ view: 1, pair: 1 });
    act(() => store.setState({ query: 'dune' }));
    expect(drawn).toEqual({ view: 1, pair: 2 });
    act(() => store.setState({ view: 'search' }));
    expect(drawn.view).toBe(2);
    expect(container.textContent).toBe('search');
    expect(picks.at(-1)).toEqual({ query: 'dune', zone: 0 });
  });
});
