import { useEffect, useRef } from 'react';

// The main window's open overlays, oldest first. Escape closes the newest
// one; a press outside every box of a menu closes that menu. One pair of
// document listeners serves them all while any is open.
const stack = [];

function onKey(event) {
  // Escape also ends an input method's composition: that press is not ours.
  if (event.key !== 'Escape' || event.isComposing || !stack.length) return;
  event.preventDefault();
  stack[stack.length - 1].close();
}

function onPress(event) {
  stack.slice().forEach((entry) => {
    const boxes = entry.boxes();
    if (boxes && !boxes.some((box) => box.current && box.current.contains(event.target))) entry.close();
  });
}

// Registers an overlay while `shown`: `close` runs on Escape when it is the
// newest; with `boxes` (refs of the menu and of what opens it) it is a menu
// and also closes on a press outside them.
export function useOverlay(close, shown = true, boxes) {
  const latest = useRef(null);
  latest.current = { close, boxes };
  useEffect(() => {
    if (!shown) return undefined;
    const entry = { close: () => latest.current.close(), boxes: () => latest.current.boxes };
    if (!stack.length) {
      document.addEventListener('keydown', onKey);
      document.addEventListener('pointerdown', onPress, true);
    }
    stack.push(entry);
    return () => {
      stack.splice(stack.indexOf(entry), 1);
      if (!stack.length) {
        document.removeEventListener('keydown', onKey);
        document.removeEventListener('pointerdown', onPress, true);
      }
    };
  }, [shown]);
}
