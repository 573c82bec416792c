import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/react';
import Dropdown from './Dropdown.jsx';
import ServerIcon from './ServerIcon.jsx';
import LoadingMark from './LoadingMark.jsx';
import { logoSvgUri } from '../../texts.js';

afterEach(cleanup);

describe('ServerIcon', () => {
  it.each([
    ['server', 'svg', null],
    ['https://icons.example/a.png', 'img.server-remote-icon', 'https://icons.example/a.png'],
    ['HTTP://icons.example/b.png', 'img.server-remote-icon', 'HTTP://icons.example/b.png'],
    ['tavmark', 'img.tavmark-mark', logoSvgUri],
    ['', 'img.tavmark-mark', logoSvgUri],
    ['ftp://x', 'img.tavmark-mark', logoSvgUri],
  ])('%j shows %s', (icon, selector, src) => {
    const { container } = render(<ServerIcon icon={icon} />);
    const element = container.querySelector(selector);
    expect(element).not.toBeNull();
    if (src) expect(element.getAttribute('src')).toBe(src);
  });
});

describe('Dropdown', () => {
  const options = [
    ['title', '片名'],
    ['year', '年份'],
  ];

  it('labels the trigger with the current option, else the first, else nothing', () => {
    const trigger = (props) => render(<Dropdown {...props} />).container.querySelector('.custom-select-trigger span');
    expect(trigger({ value: 'year', options }).textContent).toBe('年份');
    cleanup();
    expect(trigger({ value: 'nope', options }).textContent).toBe('片名');
    cleanup();
    expect(trigger({ value: 'nope', options: [] }).textContent).toBe('');
  });

  it('toggles, chooses, and closes on a press outside', () => {
    const onChange = vi.fn();
    const { container } = render(
      <div>
        <span className="outside">x</span>
        <Dropdown value="title" options={options} suffix="↑" variant="genre" onChange={onChange} />
      </div>,
    );
    const trigger = container.querySelector('.custom-select-trigger');
    const menu = container.querySelector('.custom-select-menu');
    expect(container.querySelector('.custom-select.genre-select')).not.toBeNull();
    expect(container.querySelector('.custom-select-suffix').textContent).toBe('↑');
    fireEvent.click(trigger);
    expect(menu.classList.contains('is-open')).toBe(true);
    expect(menu.querySelector('.is-active').textContent).toBe('片名');
    fireEvent.click(menu.querySelectorAll('button')[1]);
    expect(onChange).toHaveBeenCalledWith('year');
    expect(menu.classList.contains('is-open')).toBe(false);
    fireEvent.click(trigger);
    fireEvent.pointerDown(trigger);
    expect(menu.classList.contains('is-open')).toBe(true);
    fireEvent.pointerDown(container.querySelector('.outside'));
    expect(menu.classList.contains('is-open')).toBe(false);
  });

  it('closes on Escape, but not on the Escape that ends a composition', () => {
    const { container } = render(<Dropdown value="title" options={options} variant="genre" />);
    const menu = container.querySelector('.custom-select-menu');
    fireEvent.click(container.querySelector('.custom-select-trigger'));
    fireEvent.keyDown(container, { key: 'Escape', isComposing: true });
    expect(menu.classList.contains('is-open')).toBe(true);
    fireEvent.keyDown(container, { key: 'Escape' });
    expect(menu.classList.contains('is-open')).toBe(false);
  });
});

describe('LoadingMark', () => {
  it('draws two shapes, two masks and the four-stop gradient through both', () => {
    const { container } = render(<LoadingMark />);
    const svg = container.querySelector('svg');
    expect(svg.getAttribute('viewBox')).toBe('-120 -80 500 360');
    expect(svg.getAttribute('aria-hidden')).toBe('true');
    expect(container.querySelectorAll('.loading-wrap .loading-shape')).toHaveLength(2);
    expect(container.querySelector('#leftMask .loading-left')).not.toBeNull();
    expect(container.querySelector('#rightMask .loading-right')).not.toBeNull();
    const stops = [...container.querySelectorAll('#overlapGradient stop')].map((stop) => stop.getAttribute('offset'));
    expect(stops).toEqual(['0%', '35%', '70%', '100%']);
    expect(container.querySelector('g[mask="url(#leftMask)"] rect[mask="url(#rightMask)"]')).not.toBeNull();
  });
});
