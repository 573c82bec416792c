// The home page's timers that outlive the page itself: the hero carousel
// timer and the wheel rule that switches home zones. The window's frame
// runs this hook on every view, inside the main store's provider; it acts
// on the store's carousel index, on the carousel progress
// (store.refs.carouselProgress, which only the hero's dots draw) and on the
// home zone (the store's homeZone, refs.wheelAccumulator and
// refs.zoneCooldownUntil).
import { useEffect } from 'react';
import { runCarouselTimer } from '../main/pages/home/carouselTimer.js';
import { attachZoneWheel } from '../main/pages/home/zoneWheel.js';
import { useMainState, useMainStore } from '../main/MainStore.jsx';

export function useHomeRunners() {
  const store = useMainStore();
  const view = useMainState((state) => state.view);
  const homeZone = useMainState((state) => state.homeZone);

  // The carousel keeps turning while other views are shown.
  useEffect(() => runCarouselTimer(store, store.refs.carouselProgress), [store]);

  useEffect(() => {
    if (view !== 'home') return undefined;
    const { refs } = store;
    // The accumulator and the cooldown live in the store's references, so
    // they survive every re-attachment.
    const wheelRef = {
      get current() {
        return { accumulator: refs.wheelAccumulator, cooldownUntil: refs.zoneCooldownUntil };
      },
      set current(next) {
        refs.wheelAccumulator = next.accumulator;
        refs.zoneCooldownUntil = next.cooldownUntil;
      },
    };
    return attachZoneWheel(window, {
      wheelRef,
      getZone: () => store.getState().homeZone,
      setZone: (zone) => store.setState({ homeZone: zone }),
    });
  }, [store, view, homeZone]);
}

export default useHomeRunners;
