// The page's view of the desktop shell. The shell injects its internal
// interface (window.__VELT_INTERNALS__) and its global page API object
// (window.__VELT__) before any script of the page runs; this module is the
// only place that touches either.

function internals() {
  if (typeof window === 'undefined') return null;
  return window.__VELT_INTERNALS__ || null;
}

function globalApi() {
  if (typeof window === 'undefined') return null;
  return window.__VELT__ || null;
}

// Asked anew at every call: a test or a late injection may change it.
export function hasHostBridge() {
  return Boolean(internals() || globalApi());
}

export function hostInvoke(command, args) {
  const inner = internals();
  if (inner) return args === undefined ? inner.invoke(command) : inner.invoke(command, args);
  const api = globalApi();
  if (api && api.core) return args === undefined ? api.core.invoke(command) : api.core.invoke(command, args);
  return Promise.reject(new Error('Velt bridge is not available.'));
}

// Subscribes to an event sent to any window; resolves with an unlisten
// function. Without a shell the subscription is a no-op.
export function hostListen(event, handler) {
  const inner = internals();
  if (inner && inner.listen) return inner.listen(event, handler);
  const api = globalApi();
  if (api && api.event) return api.event.listen(event, handler);
  return Promise.resolve(() => {});
}

// The addresses the program itself was launched with, or null.
export async function getCurrentDeepLinks() {
  if (!hasHostBridge()) return null;
  const urls = await hostInvoke('deep_link|get_current');
  return Array.isArray(urls) ? urls : null;
}

// The deep-link service's event for an address opened while the program
// runs; the handler gets the list of addresses.
export function onDeepLinkOpenUrl(handler) {
  return hostListen('deep-link://new-url', (event) => {
    handler(Array.isArray(event.payload) ? event.payload : []);
  });
}

export function currentWindowLabel() {
  const inner = internals();
  return (inner && inner.metadata && inner.metadata.currentWindow && inner.metadata.currentWindow.label) || 'main';
}

// Queries and requests about the page's own window.
export function isCurrentWindowAlwaysOnTop() {
  return hostInvoke('window|is_always_on_top', { label: currentWindowLabel() });
}

export function startCurrentWindowDragging() {
  return hostInvoke('window|start_dragging', { label: currentWindowLabel() });
}

export function openUrl(url) {
  return hostInvoke('opener|open_url', { url });
}
