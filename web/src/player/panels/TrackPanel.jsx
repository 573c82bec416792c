import { Settings } from 'lucide-react';
import { pageTexts, uiTexts } from '../../texts.js';
import { rateText } from '../format.js';
import { AUDIO_MODES, subtitlesOff, trackEntries } from '../tracks.js';

const T = uiTexts.player;

// The track popover: audio or subtitle tracks, the audio enhancement modes
// and, for subtitles, the subtitle-style panel.
export default function TrackPanel({
  open,
  kind,
  status,
  media,
  audioMode,
  styleOpen,
  onChoose,
  onSubtitlesOff,
  onAudioMode,
  onToggleStyle,
  onStyle,
}) {
  const type = kind === 'audio' ? 'audio' : 'sub';
  const entries = trackEntries(type, status, media);
  const delay = Number(status.subtitleDelay) || 0;
  const stepDelay = (step) => onStyle('sub-delay', Math.round((delay + step) * 10) / 10);
  return (
    <div className={`player-panel track-popover${open ? ' is-open' : ''}`}>
      <h3>{kind === 'audio' ? T.audio : T.subtitles}</h3>
      <div className="track-list">
        {type === 'sub' && (
          <button
            type="button"
            className={`track-option${subtitlesOff(status) ? ' is-active' : ''}`}
            onClick={onSubtitlesOff}
          >
            {T.off}
          </button>
        )}
        {entries.map((entry) => (
          <button
            type="button"
            key={String(entry.id)}
            className={`track-option${entry.active ? ' is-active' : ''}`}
            onClick={() => onChoose(type, entry.id)}
          >
            {entry.label}
          </button>
        ))}
      </div>
      {type === 'audio' && (
        <div className="audio-quick-toggles">
          {AUDIO_MODES.map((mode) => (
            <button
              type="button"
              key={mode.mode}
              className={audioMode === mode.mode ? 'is-active' : ''}
              onClick={() => onAudioMode(mode.mode)}
            >
              {mode.label}
            </button>
          ))}
        </div>
      )}
      {type === 'sub' && (
        <div className="subtitle-tools">
          <button
            type="button"
            className={`subtitle-settings-button${styleOpen ? ' is-active' : ''}`}
            onClick={onToggleStyle}
          >
            <Settings size={16} />
            {T.subtitleStyle}
          </button>
          {styleOpen && (
            <div className="subtitle-style-panel">
              <label>
                <span>{T.subtitleSize}</span>
                <input
                  type="range"
                  min="0.6"
                  max="2"
                  step="0.05"
                  value={status.subtitleScale}
                  onChange={(event) => onStyle('sub-scale', Number(event.target.value))}
                />
                <em>{rateText(status.subtitleScale)}</em>
              </label>
              <label>
                <span>{T.subtitleHeight}</span>
                <input
                  type="range"
                  min="10"
                  max="100"
                  step="1"
                  value={status.subtitlePos}
                  onChange={(event) => onStyle('sub-pos', Number(event.target.value))}
                />
                <em>{Math.round(status.subtitlePos)}</em>
              </label>
              <label>
                <span>{T.subtitleDelay}</span>
                <input
                  type="range"
                  min="-5"
                  max="5"
                  step="0.1"
                  value={delay}
                  onChange={(event) => onStyle('sub-delay', Number(event.target.value))}
                />
                <em>{`${delay.toFixed(1)}s`}</em>
              </label>
              <div className="subtitle-delay-actions">
                <button type="button" onClick={() => stepDelay(-0.1)}>
                  {pageTexts.player.delayBack}
                </button>
                <button type="button" onClick={() => onStyle('sub-delay', 0)}>
                  {T.reset}
                </button>
                <button type="button" onClick={() => stepDelay(0.1)}>
                  {pageTexts.player.delayForward}
                </button>
              </div>
            </div>
          )}
        </div>
      )}
    </div>
  );
}
