import { useEffect, useState } from 'react';
import { columnCountFor } from '../main/helpers.js';

// The number of poster-grid columns for the current window width,
// recomputed on every resize; 5 when there is no window.
export function useColumnCount() {
  const [count, setCount] = useState(() => (typeof window === 'undefined' ? 5 : columnCountFor(window.innerWidth)));
  useEffect(() => {
    if (typeof window === 'undefined') return undefined;
    const update = () => setCount(columnCountFor(window.innerWidth));
    update();
    window.addEventListener('resize', update);
    return () => window.removeEventListener('resize', update);
  }, []);
  return count;
}

export default useColumnCount;
