import GripVertical from 'lucide-react/dist/esm/icons/grip-vertical.js';
import Trash2 from 'lucide-react/dist/esm/icons/trash-2.js';
import { pageTexts, uiTexts } from '../../../texts.js';

const { actions } = uiTexts;

// One line of the edit panel: drag handle, name, address, test, delete and
// the line's message. The whole row is draggable; the line id travels as
// plain text.
export default function LineEditor({ line, active, dragging, single, message, onChange, onTest, onDelete, drag }) {
  return (
    <div
      className={`server-line-editor${active ? ' active' : ''}${dragging ? ' is-dragging' : ''}`}
      draggable
      onDragStart={(event) => {
        event.dataTransfer.setData('text/plain', line.id);
        event.dataTransfer.effectAllowed = 'move';
        drag.start(line.id);
      }}
      onDragOver={(event) => event.preventDefault()}
      onDrop={(event) => {
        event.preventDefault();
        drag.drop(event.dataTransfer.getData('text/plain'), line.id);
      }}
      onDragEnd={drag.end}
    >
      <span className="line-drag-handle" title={pageTexts.servers.dragToSort}>
        <GripVertical size={16} />
      </span>
      <input aria-label={actions.lineName} value={line.name} onChange={(event) => onChange('name', event.target.value)} />
      <input aria-label={actions.lineUrl} value={line.url} onChange={(event) => onChange('url', event.target.value)} />
      <button type="button" className="line-test-button" onClick={onTest}>
        {pageTexts.servers.testLine}
      </button>
      <button type="button" className="line-delete" title={actions.delete} disabled={single} onClick={onDelete}>
        <Trash2 size={13} />
      </button>
      {message ? <small className="server-line-message">{message}</small> : null}
    </div>
  );
}
