import ExternalLink from 'lucide-react/dist/esm/icons/external-link.js';
import Search from 'lucide-react/dist/esm/icons/search.js';
import X from 'lucide-react/dist/esm/icons/x.js';
import { pageTexts, uiTexts } from '../../../texts.js';

const a = uiTexts.actions;

// The outside connections: the TMDB key with its check, and the Trakt card.
export default function ExternalTab({ form, set, tmdb, trakt }) {
  return (
    <div className="external-connections-grid">
      <section className="external-connection-card">
        <h3>{pageTexts.settings.tmdb}</h3>
        <label className="field-block">
          <span className="field-caption">{pageTexts.settings.tmdbApiKey}</span>
          <input
            type="password"
            value={form.tmdbApiKey ?? ''}
            autoComplete="off"
            onChange={(event) => set('tmdbApiKey', event.target.value)}
          />
        </label>
        <button type="button" className="pill-button muted" disabled={tmdb.checking} onClick={tmdb.onCheck}>
          <Search size={17} />
          {tmdb.checking ? a.checkingTmdb : a.checkTmdb}
        </button>
        {tmdb.status ? <p className="tmdb-inline-status">{tmdb.status}</p> : null}
      </section>
      <section className="external-connection-card">
        <h3>{pageTexts.settings.trakt}</h3>
        <p className={`trakt-inline-status${trakt.linked ? ' is-linked' : ''}`}>{trakt.status}</p>
        {trakt.linked ? (
          <button type="button" className="pill-button muted" onClick={trakt.onLogout}>
            <X size={17} />
            {a.traktLogout}
          </button>
        ) : (
          <button type="button" className="pill-button" onClick={trakt.onLogin}>
            <ExternalLink size={17} />
            {a.traktLogin}
          </button>
        )}
      </section>
    </div>
  );
}
