// Tests only: draws one part of the main window inside the store's
// provider, over a store set to the given state, with either the real
// actions (driven through the fake page bridge) or mocks of every action.
import { act, render } from '@testing-library/react';
import { vi } from 'vitest';
import { defaultUiSettings } from '../texts.js';
import { createMainActions } from './loaders.js';
import { createMainStore } from './mainState.js';
import { MainStoreProvider } from './MainStore.jsx';

// Every action as a mock answering a settled promise, so a page that waits
// for an answer goes on.
export function mockActions() {
  const names = Object.keys(createMainActions(createMainStore()));
  return Object.fromEntries(names.map((name) => [name, vi.fn(() => Promise.resolve())]));
}

export const withSettings = (settings) => ({ ...defaultUiSettings, ...settings });

// state: members set on the store before the first draw.
// actions: 'real' for the real actions over the store, else mocks.
export function renderInStore(ui, { state = {}, actions = 'mock', store = createMainStore() } = {}) {
  store.setState(state);
  if (state.settings) store.refs.settings = state.settings;
  const bound = actions === 'real' ? createMainActions(store) : actions === 'mock' ? mockActions() : actions;
  const wrap = (node) => (
    <MainStoreProvider store={store} actions={bound}>
      {node}
    </MainStoreProvider>
  );
  const view = render(wrap(ui));
  return {
    ...view,
    store,
    actions: bound,
    // A change of the store as the actions would make it.
    update: (patch) => act(() => store.setState(patch)),
    rerender: (node) => view.rerender(wrap(node)),
  };
}
