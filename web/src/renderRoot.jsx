import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import MainApp from './main/MainApp.jsx';
import PlayerWindow from './player/PlayerWindow.jsx';

// The same script serves both windows; the address fragment, read once,
// chooses the application.
export function isPlayerAddress(hash) {
  return typeof hash === 'string' && hash.startsWith('#/player');
}

export function renderRoot(doc = document, hash = window.location.hash) {
  const element = doc.getElementById('root');
  const App = isPlayerAddress(hash) ? PlayerWindow : MainApp;
  const root = createRoot(element);
  root.render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
  return root;
}
