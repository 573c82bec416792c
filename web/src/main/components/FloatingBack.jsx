import ArrowLeft from 'lucide-react/dist/esm/icons/arrow-left.js';
import { uiTexts } from '../../texts.js';

// A page with its floating back button beside it rather than inside it:
// the page's entry animation gives the page a layer of its own, which
// would hold the button under the window's drag strip (and a press on it
// would drag the window) until the animation ended. `titled` names the
// button by its tooltip, else by its accessible label.
export function withFloatingBack(onBack, page, titled = false) {
  const label = uiTexts.common.back;
  return (
    <>
      <button
        type="button"
        className="floating-back"
        title={titled ? label : undefined}
        aria-label={titled ? undefined : label}
        onClick={onBack}
      >
        <ArrowLeft size={20} />
      </button>
      {page}
    </>
  );
}
