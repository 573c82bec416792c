import { useState } from 'react';
import {
  Captions,
  Flag,
  Gauge,
  Maximize2,
  MessageCircle,
  Music2,
  Pause,
  Play,
  RotateCcw,
  RotateCw,
  SkipForward,
  Volume2,
} from 'lucide-react';
import { pageTexts, uiTexts } from '../texts.js';
import ControlButton from './ControlButton.jsx';
import DanmakuPanel from './panels/DanmakuPanel.jsx';
import MarkerPanel from './panels/MarkerPanel.jsx';
import SpeedPanel from './panels/SpeedPanel.jsx';
import TrackPanel from './panels/TrackPanel.jsx';
import SeekBar from './SeekBar.jsx';
import { formatClock } from './format.js';
import { resourceTags } from './playerLogic.js';

const T = uiTexts.player;

// The bottom bar: resource tags, the seek bar, the control row and the
// popovers its buttons open. `panels` is { popover, trackKind, styleOpen };
// `panel` opens and closes them.
export default function PlayerBottomBar({ barRef, session, state, view, panels, panel, danmaku, title, line }) {
  const [dragPercent, setDragPercent] = useState(null);
  const { status, switching } = state;
  const { media, settings, intro, outro, markerEntry, next } = view;
  const { popover } = panels;
  const tags = resourceTags(state.payload && state.payload.resource, status.hdrOutputActive, switching);
  const seekTo = (percent) => {
    setDragPercent(null);
    session.seekTo(percent);
  };
  const popoverButton = (name, label, Icon) => (
    <ControlButton title={label} active={popover === name} onClick={() => panel.toggle(name)}>
      <Icon size={20} />
    </ControlButton>
  );

  return (
    <footer className="player-bottombar" ref={barRef}>
      {settings.showResourceTags !== false && tags.length > 0 && (
        <div className="resource-tags">
          {tags.map((tag) => (
            <span key={tag.label} className={`tag-${tag.tone}`}>
              {tag.label}
            </span>
          ))}
        </div>
      )}
      <SeekBar
        status={status}
        dragPercent={dragPercent}
        onDrag={setDragPercent}
        onSeek={seekTo}
        intro={intro}
        outro={outro}
      />
      <div className="player-control-row">
        <div className="player-pill">
          <ControlButton className="player-primary" onClick={() => session.sendCommand(['cycle', 'pause'])}>
            {status.pause ? <Play size={24} fill="currentColor" /> : <Pause size={24} fill="currentColor" />}
          </ControlButton>
          {next && (
            <ControlButton
              className="player-next"
              title={T.nextEpisode}
              disabled={switching}
              onClick={() => session.switchEpisode(next)}
            >
              <SkipForward size={20} />
            </ControlButton>
          )}
          <ControlButton title={T.rewind} onClick={() => session.sendCommand(['seek', -5, 'relative'])}>
            <RotateCcw size={20} />
          </ControlButton>
          <ControlButton title={T.forward} onClick={() => session.sendCommand(['seek', 5, 'relative'])}>
            <RotateCw size={20} />
          </ControlButton>
          <span className="time-label">{`${formatClock(status.time)} / ${formatClock(status.duration)}`}</span>
        </div>
        <div className="player-pill player-right-pill">
          <Volume2 size={20} />
          <input
            type="range"
            min="0"
            max="100"
            step="1"
            value={Math.round(Number(status.volume) || 0)}
            aria-label={T.volume}
            onChange={(event) => session.setVolume(event.target.value)}
          />
          <ControlButton title={T.subtitles} onClick={() => panel.toggleTrack('subtitle')}>
            <Captions size={20} />
          </ControlButton>
          <ControlButton title={T.audio} onClick={() => panel.toggleTrack('audio')}>
            <Music2 size={20} />
          </ControlButton>
          {popoverButton('speed', T.speed, Gauge)}
          {popoverButton('marker', pageTexts.player.markers, Flag)}
          {popoverButton('danmaku', T.danmaku, MessageCircle)}
          <ControlButton className="player-fullscreen" onClick={() => session.windowAction('fullscreen')}>
            <Maximize2 size={20} />
          </ControlButton>
        </div>
      </div>
      <SpeedPanel open={popover === 'speed'} rate={status.playbackRate} onRate={session.setPlaybackSpeed} />
      <MarkerPanel
        open={popover === 'marker'}
        intro={intro}
        outro={outro}
        outroFromEnd={markerEntry ? markerEntry.outroFromEnd : undefined}
        onSet={session.setSkipMarker}
        onMarkCurrent={session.markCurrent}
        onClearAll={session.clearAllMarkers}
      />
      <TrackPanel
        open={popover === 'track'}
        kind={panels.trackKind}
        status={status}
        media={media}
        audioMode={settings.audioEnhancementMode || 'off'}
        styleOpen={panels.styleOpen}
        onChoose={(kind, id) => {
          session.chooseTrack(kind, id);
          panel.picked();
        }}
        onSubtitlesOff={() => {
          session.subtitlesOff();
          panel.picked();
        }}
        onAudioMode={session.applyAudioEnhancement}
        onToggleStyle={panel.toggleStyle}
        onStyle={session.setSubtitleStyle}
      />
      <DanmakuPanel open={popover === 'danmaku'} danmaku={danmaku} title={title} episodeLine={line} />
    </footer>
  );
}
