// The danmaku loader: the expanded URL through fetch_danmaku, one retry
// 240 ms after a failure, then the parsed comments shifted by the source's
// time shift.
import { fetchDanmaku } from '../../api/commands.js';
import { pageTexts, uiTexts } from '../../texts.js';
import { parseDanmaku } from './parsers.js';
import { expandDanmakuUrl } from './template.js';

export const DANMAKU_RETRY_MS = 240;

// The comments of a successful answer, every time moved by its shift and
// never below 0.
export function commentsFromAnswer(data) {
  const shiftNumber = Number(data && data.shift);
  const shift = Number.isFinite(shiftNumber) ? shiftNumber : 0;
  return parseDanmaku(data.content, data.contentType).map((item) => ({
    ...item,
    time: Math.max(0, item.time + shift),
  }));
}

// Runs one load. onUpdate receives partial state: {loading}, {status}, or
// {comments, count, status}. It is called only while the load is current
// (isCurrent() true and not cancelled). Returns the cancel function.
export function startDanmakuLoad({
  template,
  media,
  getDuration = () => 0,
  fetch = fetchDanmaku,
  isCurrent = () => true,
  onUpdate,
  retryMs = DANMAKU_RETRY_MS,
}) {
  let cancelled = false;
  let retryTimer = null;
  const current = () => !cancelled && isCurrent();

  const fail = (attempt, message) => {
    if (attempt === 0) {
      retryTimer = setTimeout(() => {
        retryTimer = null;
        if (current()) attemptLoad(1);
      }, retryMs);
    } else {
      onUpdate({ status: message });
    }
  };

  async function attemptLoad(attempt) {
    let answer;
    try {
      const url = expandDanmakuUrl(template, media, getDuration());
      onUpdate({ loading: true });
      answer = await fetch({ url, media });
    } catch (error) {
      if (!current()) return;
      onUpdate({ loading: false });
      fail(attempt, error && error.message ? error.message : String(error));
      return;
    }
    if (!current()) return;
    onUpdate({ loading: false });
    const data = answer && answer.ok ? answer.data : null;
    if (!data || !data.content) {
      fail(attempt, (answer && answer.message) || pageTexts.player.danmakuUnavailable);
      return;
    }
    const comments = commentsFromAnswer(data);
    onUpdate({
      comments,
      count: comments.length,
      status: comments.length === 0 ? uiTexts.player.danmakuParsedEmpty : '',
    });
  }

  attemptLoad(0);
  return () => {
    cancelled = true;
    if (retryTimer !== null) clearTimeout(retryTimer);
    retryTimer = null;
  };
}
