// Small pure pieces the cards and home pages share: class lists, score
// text and the placement of floating menus and cards in window coordinates.

export function cx(...parts) {
  return parts.filter(Boolean).join(' ');
}

export function scoreText(score) {
  return (Number(score) || 0).toFixed(1);
}

// The continue card's menu (138 px wide) above and left of its control.
export function cardMenuPosition(rect, width) {
  return { left: Math.min(width - 156, rect.right - 138), top: Math.max(12, rect.top - 132) };
}

// The floating overview under its information button.
export function overviewPopoverPosition(rect, width, height) {
  const w = Math.min(560, Math.max(280, width - 96));
  return { left: Math.max(48, Math.min(width - w - 48, rect.left)), top: Math.min(height - 220, rect.bottom + 12) };
}

// The trend hover card's centre: never under the side navigation (116 px)
// nor within 28 px of the right edge; r is the card's width at that size.
export function trendCardPosition(rect, width) {
  const r = Math.min(420, Math.max(330, 0.24 * width));
  return {
    left: Math.max(116 + r / 2, Math.min(width - 28 - r / 2, rect.left + rect.width / 2)),
    top: rect.top + rect.height / 2,
  };
}
