import { FastForward } from 'lucide-react';
import { pageTexts } from '../texts.js';

const playerTexts = pageTexts.player;

// Notices that are not failures.
const CALM_NOTICES = new Set(['playbackEnded']);

// What floats above the video: the 2x pill while the right arrow is held,
// the session's notice, and the note that the page was loaded again.
export default function PlayerNotices({ holding, notice, recovered }) {
  return (
    <>
      <div className={`speed-hold-pill${holding ? ' is-open' : ''}`}>
        <FastForward size={18} />
        <span>{playerTexts.holdRate}</span>
      </div>
      {notice && (
        <div className={`global-toast${CALM_NOTICES.has(notice) ? '' : ' error'} player-notice`} role="status">
          {playerTexts[notice]}
        </div>
      )}
      {recovered && !notice && (
        <div className="global-toast player-notice player-recovered" role="status">
          {playerTexts.pageRecovered}
        </div>
      )}
    </>
  );
}
