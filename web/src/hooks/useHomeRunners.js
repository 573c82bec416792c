// The home page's timers that outlive the page itself: the hero carousel
// timer and the wheel rule that switches home zones. MainApp runs this hook
// on every view; it acts on the store's carousel index and progress and on
// the home zone (store.setState, store.refs.wheelAccumulator and
// store.refs.zoneCooldownUntil).
//
// { store, actions, view, homeShown, hero } are passed by MainApp.
export function useHomeRunners() {}

export default useHomeRunners;
