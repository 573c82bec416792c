import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'react';
import { cleanup, render } from '@testing-library/react';
import { useColumnCount } from './useColumnCount.js';

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

function Probe() {
  return <span>{useColumnCount()}</span>;
}

afterEach(cleanup);

describe('useColumnCount', () => {
  it('follows the window width on every resize', () => {
    window.innerWidth = 1100;
    const { container } = render(<Probe />);
    expect(container.textContent).toBe('3');
    for (const [width, count] of [
      [1440, '4'],
      [2560, '8'],
    ]) {
      act(() => {
        window.innerWidth = width;
        window.dispatchEvent(new Event('resize'));
      });
      expect(container.textContent).toBe(count);
    }
  });
});
