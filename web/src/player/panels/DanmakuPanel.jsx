// The danmaku popover. Props: open (boolean), danmaku (what useDanmaku
// returns), title (the player title) and episodeLine (may be empty). It
// renders its own "player-panel danmaku-popover" element. Placeholder until
// the danmaku panel lands.
export default function DanmakuPanel({ open }) {
  return <div className={`player-panel danmaku-popover${open ? ' is-open' : ''}`} />;
}
