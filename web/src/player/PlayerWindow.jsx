import { useEffect } from 'react';

// The player window's application: a transparent overlay above the video.
// Until its controls exist it shows only the drag-able top bar. The page
// classes make the document transparent so the video shows through.
export default function PlayerWindow() {
  useEffect(() => {
    const targets = [document.documentElement, document.body];
    targets.forEach((element) => element.classList.add('player-page'));
    return () => targets.forEach((element) => element.classList.remove('player-page'));
  }, []);
  return (
    <div className="player-shell">
      <div className="player-topbar" data-velt-drag-region="" />
    </div>
  );
}
