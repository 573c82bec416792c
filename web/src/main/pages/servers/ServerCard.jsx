import ArrowLeftRight from 'lucide-react/dist/esm/icons/arrow-left-right.js';
import Settings from 'lucide-react/dist/esm/icons/settings.js';
import { pageTexts, uiTexts } from '../../../texts.js';
import ServerIcon from '../../components/ServerIcon.jsx';
import { activeLineOf } from './serverRules.js';

const { common, actions } = uiTexts;

// One server: the edit copy's icon, name and line, the stored statistics.
export default function ServerCard({ edit, stats, active, onIcon, onManage, onLineMenu }) {
  const line = activeLineOf(edit);
  const figures = [
    [stats && stats.movieCount, common.movie, ''],
    [stats && stats.seriesCount, common.series, ''],
    [stats && stats.episodeCount, common.episodes, ' episode-stat'],
  ];
  return (
    <article className={`server-card compact-server-card${active ? ' active' : ''}`}>
      <button type="button" className="server-icon" title={actions.switchIcon} onClick={onIcon}>
        <ServerIcon icon={edit.icon} />
      </button>
      <div className="server-card-body">
        <div className="server-card-head">
          <strong>{edit.name || pageTexts.servers.defaultName}</strong>
          <button type="button" className="icon-button" title={common.manage} onClick={onManage}>
            <Settings size={13} />
          </button>
          <button type="button" className="icon-button" title={pageTexts.servers.switchLine} onClick={onLineMenu}>
            <ArrowLeftRight size={13} />
          </button>
          <span className="active-line-label">{(line && line.name) || actions.primaryLine}</span>
        </div>
        <div className="server-status-summary">
          {figures.map(([value, label, extra]) => (
            <span key={label} className={`server-stat-item${extra}`}>
              <b>{value || 0}</b>
              <small>{label}</small>
            </span>
          ))}
        </div>
      </div>
    </article>
  );
}
