import { createContext, useCallback, useContext, useMemo, useRef, useSyncExternalStore } from 'react';

// The main window's store and actions as seen from its components: one
// provider at the top of the window, and hooks that read a part of the
// state (a component draws again only when its part changes) or reach the
// actions. Used without the provider above, the hooks throw: a page drawn
// outside the window would otherwise draw nothing and act on nothing.
const MainContext = createContext(null);

export function MainStoreProvider({ store, actions, children }) {
  const value = useMemo(() => ({ store, actions }), [store, actions]);
  return <MainContext.Provider value={value}>{children}</MainContext.Provider>;
}

function useMainContext(hook) {
  const value = useContext(MainContext);
  if (!value) throw new Error(`${hook}() needs a <MainStoreProvider> above the component that calls it.`);
  return value;
}

export const shallowEqual = (a, b) => {
  if (Object.is(a, b)) return true;
  if (!a || !b || typeof a !== 'object' || typeof b !== 'object') return false;
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((key) => Object.is(a[key], b[key]));
};

// The part of the state the selector picks. A selector that builds a new
// object on every call passes `shallowEqual`, so equal parts keep their
// identity and draw nothing again.
export function useMainState(selector, isEqual = Object.is) {
  const { store } = useMainContext('useMainState');
  const last = useRef(null);
  const read = useCallback(() => {
    const state = store.getState();
    const seen = last.current;
    if (seen && seen.state === state && seen.selector === selector) return seen.value;
    const picked = selector(state);
    const value = seen && isEqual(seen.value, picked) ? seen.value : picked;
    last.current = { state, selector, value };
    return value;
  }, [store, selector, isEqual]);
  return useSyncExternalStore(store.subscribe, read);
}

export function useMainActions() {
  return useMainContext('useMainActions').actions;
}

// The references the actions read without a redraw (the carousel's
// progress source, the wheel's bookkeeping).
export function useMainRefs() {
  return useMainContext('useMainRefs').store.refs;
}

// The store itself, for the runners that write to it outside any action.
export function useMainStore() {
  return useMainContext('useMainStore').store;
}
