import { forwardRef, useImperativeHandle, useRef, useState } from 'react';
import { DEFAULT_ICON_LIBRARY } from '../../../texts.js';
import { useMainActions } from '../../MainStore.jsx';
import IconPicker from './IconPicker.jsx';
import { settle, trim } from './serverSaves.js';
import { filterIcons, listOf } from './serverRules.js';

const PAGE = 96;

// The icon libraries and the picker over them. The page opens the picker
// for one server through the handle (`open(serverId)`); the chosen library,
// its icons and the search stay while the picker is closed, so a second
// opening fetches nothing again.
const IconLibrary = forwardRef(function IconLibrary({ settings, onChoose }, handle) {
  const actions = useMainActions();
  const libraries = listOf(settings.iconLibraries);
  const [pickerFor, setPickerFor] = useState('');
  // The library the user picked; until then the first of the settings'
  // libraries, read on each render, since the page can open before the
  // stored settings have arrived.
  const [picked, setPicked] = useState('');
  const library = picked || libraries[0] || DEFAULT_ICON_LIBRARY;
  const [icons, setIcons] = useState([]);
  const [search, setSearch] = useState('');
  const [rowOpen, setRowOpen] = useState(false);
  const [newLibrary, setNewLibrary] = useState('');
  const [visible, setVisible] = useState(PAGE);
  const request = useRef(0);

  async function fetchLibrary(url, emptyOnFailure) {
    request.current += 1;
    const mine = request.current;
    const answer = await settle(actions.fetchIconLibrary({ url }));
    // Only the library chosen last fills the grid.
    if (mine !== request.current) return;
    if (answer && answer.ok && Array.isArray(answer.data)) setIcons(answer.data);
    else if (emptyOnFailure) setIcons([]);
  }

  useImperativeHandle(handle, () => ({
    open(id) {
      setPickerFor(id);
      setVisible(PAGE);
      if (icons.length === 0) fetchLibrary(library);
    },
  }));

  function pickLibrary(url) {
    setPicked(url);
    setVisible(PAGE);
    fetchLibrary(url);
  }

  async function deleteLibrary(url) {
    if (libraries.length <= 1) return;
    const rest = libraries.filter((entry) => entry !== url);
    try {
      await actions.applySettingsChange({ ...settings, iconLibraries: rest });
    } catch {
      return;
    }
    setPicked(rest[0]);
    fetchLibrary(rest[0], true);
  }

  async function addLibrary() {
    const url = trim(newLibrary);
    if (!url) return;
    setPicked(url);
    try {
      await actions.applySettingsChange({ ...settings, iconLibraries: [...new Set([...libraries, url])] });
    } catch {
      return;
    }
    setRowOpen(false);
    setNewLibrary('');
    setVisible(PAGE);
    fetchLibrary(url);
  }

  function chooseIcon(icon) {
    onChoose(pickerFor, icon);
    setPickerFor('');
  }

  if (!pickerFor) return null;
  return (
    <IconPicker
      shown={filterIcons(icons, search)}
      p={{
        libraries,
        library,
        visible,
        search,
        addOpen: rowOpen,
        newLibrary,
        onClose: () => setPickerFor(''),
        onToggleAdd: () => setRowOpen((open) => !open),
        onNewLibrary: setNewLibrary,
        onAddLibrary: addLibrary,
        onLibrary: pickLibrary,
        onDeleteLibrary: deleteLibrary,
        onSearch: setSearch,
        onChoose: chooseIcon,
        onMore: () => setVisible((count) => count + PAGE),
      }}
    />
  );
});

export default IconLibrary;
