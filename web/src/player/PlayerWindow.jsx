import { useEffect, useRef } from 'react';
import DanmakuPanel from './panels/DanmakuPanel.jsx';
import { useDanmaku } from './danmaku/useDanmaku.js';

// The player window's application: a transparent overlay above the video.
// The page classes make the document transparent so the video shows through.
export default function PlayerWindow() {
  const layerRef = useRef(null);
  const statusRef = useRef(null);
  const polledAtRef = useRef(0);
  const danmaku = useDanmaku({
    layerRef,
    media: null,
    parentMedia: null,
    playerSettings: {},
    status: null,
    statusRef,
    polledAtRef,
    paused: false,
    resizing: false,
    switching: false,
    savePatch: () => {},
  });
  useEffect(() => {
    const targets = [document.documentElement, document.body];
    targets.forEach((element) => element.classList.add('player-page'));
    return () => targets.forEach((element) => element.classList.remove('player-page'));
  }, []);
  return (
    <div className="player-shell">
      <div className="player-topbar" data-velt-drag-region="" />
      <div className="danmaku-layer" aria-hidden="true" ref={layerRef} />
      <DanmakuPanel open={false} danmaku={danmaku} title="" episodeLine="" />
    </div>
  );
}
