import { act } from 'react';
import { vi } from 'vitest';
import { flushPromises } from './fakeBridge.js';

// Lets a rendered page take the bridge's answers, then advances the fake
// timers by ms and lets it take what they released, all inside act().
export async function settle(ms = 0) {
  await act(async () => {
    await flushPromises(10);
    if (ms) await vi.advanceTimersByTimeAsync(ms);
    await flushPromises(10);
  });
}
