// The player window's application: a transparent overlay above the video.
// Until its controls exist it shows only the drag-able top bar.
export default function PlayerWindow() {
  return (
    <div className="player-shell">
      <div className="player-topbar" data-velt-drag-region="" />
    </div>
  );
}
