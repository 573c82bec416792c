// A timer set for the player page's effects and handlers, so that unmount
// clears each pending one.
import { useCallback, useEffect, useMemo, useRef } from 'react';

// Named one-shot timers: start(name, ms, fn) replaces a pending timer of
// the same name; once(ms, fn) adds an anonymous one. All die at unmount.
// The set is one object for the page's whole life: effects depend on it,
// and a new one each render would re-add their listeners on every poll.
export function useTimers() {
  const named = useRef(new Map());
  const loose = useRef(new Set());
  useEffect(
    () => () => {
      named.current.forEach((id) => clearTimeout(id));
      named.current.clear();
      loose.current.forEach((id) => clearTimeout(id));
      loose.current.clear();
    },
    [],
  );
  const start = useCallback((name, ms, fn) => {
    const previous = named.current.get(name);
    if (previous !== undefined) clearTimeout(previous);
    named.current.set(
      name,
      setTimeout(() => {
        named.current.delete(name);
        fn();
      }, ms),
    );
  }, []);
  const stop = useCallback((name) => {
    const previous = named.current.get(name);
    if (previous !== undefined) clearTimeout(previous);
    named.current.delete(name);
  }, []);
  const once = useCallback((ms, fn) => {
    const id = setTimeout(() => {
      loose.current.delete(id);
      fn();
    }, ms);
    loose.current.add(id);
  }, []);
  return useMemo(() => ({ start, stop, once }), [start, stop, once]);
}
