import { useEffect, useRef } from 'react';
import Plus from 'lucide-react/dist/esm/icons/plus.js';
import Search from 'lucide-react/dist/esm/icons/search.js';
import X from 'lucide-react/dist/esm/icons/x.js';
import { useOverlay } from '../../../hooks/useOverlay.js';
import { pageTexts, uiTexts } from '../../../texts.js';
import { iconLibraryLabel } from './serverRules.js';

const { actions } = uiTexts;
const stop = (event) => event.stopPropagation();

// The icon picker over the icon libraries. `p` carries the picker state
// and handlers of ServersView; `shown` are the filtered icons.
export default function IconPicker({ p, shown }) {
  const input = useRef(null);
  useOverlay(p.onClose);
  useEffect(() => {
    if (p.addOpen && input.current) input.current.focus();
  }, [p.addOpen]);
  return (
    <div className="icon-picker-backdrop" onClick={p.onClose}>
      <section className="icon-picker" onClick={stop}>
        <header>
          <h2>{actions.chooseIcon}</h2>
          <button type="button" className="pill-button muted" onClick={p.onToggleAdd}>
            <Plus size={16} />
            {actions.addIconLibrary}
          </button>
        </header>
        {p.addOpen ? (
          <div className="icon-library-add-row">
            <input
              ref={input}
              value={p.newLibrary}
              placeholder={pageTexts.servers.iconLibraryPlaceholder}
              onChange={(event) => p.onNewLibrary(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === 'Enter') p.onAddLibrary();
              }}
            />
            <button type="button" className="pill-button" onClick={p.onAddLibrary}>
              {actions.save}
            </button>
          </div>
        ) : null}
        <div className="icon-library-row">
          {p.libraries.map((url) => (
            <span key={url} className={`icon-library-chip${url === p.library ? ' active' : ''}`}>
              <button type="button" onClick={() => p.onLibrary(url)}>
                {iconLibraryLabel(url)}
              </button>
              {p.libraries.length > 1 ? (
                <button
                  type="button"
                  className="icon-library-delete"
                  title={actions.deleteIconLibrary}
                  onClick={(event) => {
                    event.stopPropagation();
                    p.onDeleteLibrary(url);
                  }}
                >
                  <X size={12} />
                </button>
              ) : null}
            </span>
          ))}
        </div>
        <label className="icon-search-row">
          <Search size={15} />
          <input value={p.search} placeholder={actions.searchIcon} onChange={(event) => p.onSearch(event.target.value)} />
        </label>
        <div className="icon-grid">
          {shown.slice(0, p.visible).map((icon) => (
            <button type="button" key={`${icon.id}|${icon.url}`} title={icon.name} onClick={() => p.onChoose(icon)}>
              <img src={icon.url} alt="" loading="lazy" decoding="async" />
            </button>
          ))}
        </div>
        {shown.length > p.visible ? (
          <button type="button" className="pill-button muted icon-load-more" onClick={p.onMore}>
            {pageTexts.servers.loadMoreIcons}
          </button>
        ) : null}
      </section>
    </div>
  );
}
