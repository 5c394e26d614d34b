import { fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { openToasts, showError, showSuccess, TOAST_LIFETIME_MS, TOAST_REMOVAL_DELAY_MS } from '../src/ui/toast.svelte';
import Toasts from '../src/ui/Toasts.svelte';

beforeEach(() => {
  vi.useFakeTimers();
  render(Toasts);
});

afterEach(() => {
  for (const toast of openToasts()) toast.close();
  vi.advanceTimersByTime(TOAST_REMOVAL_DELAY_MS);
  vi.useRealTimers();
});

const toastButtons = () => screen.queryAllByRole('button');

async function elapse(ms: number): Promise<void> {
  vi.advanceTimersByTime(ms);
  await tick();
}

describe('toasts', () => {
  it('show at once, all of them, oldest first so the newest is lowest', async () => {
    for (const text of ['one', 'two', 'three', 'four']) showSuccess(text);
    showError('five');
    await tick();
    expect(toastButtons().map((button) => button.textContent?.trim())).toEqual(['one', 'two', 'three', 'four', 'five']);
    expect(toastButtons().map((button) => button.classList.contains('error'))).toEqual([
      false,
      false,
      false,
      false,
      true,
    ]);
  });

  it('close after their life time and leave once the fade-out has played', async () => {
    showSuccess('Refresh successfully.');
    await elapse(TOAST_LIFETIME_MS - 1);
    expect(toastButtons()[0]?.classList.contains('closing')).toBe(false);
    await elapse(1);
    expect(toastButtons()[0]?.classList.contains('closing')).toBe(true);
    await elapse(TOAST_REMOVAL_DELAY_MS - 1);
    expect(toastButtons()).toHaveLength(1);
    await elapse(1);
    expect(toastButtons()).toHaveLength(0);
  });

  it('pause while the pointer rests on them and resume with the time that was left', async () => {
    showError('Refresh failed.');
    await tick();
    await elapse(1000);
    await fireEvent.pointerEnter(toastButtons()[0]!);
    await elapse(60_000);
    expect(toastButtons()[0]?.classList.contains('closing')).toBe(false);

    await fireEvent.pointerLeave(toastButtons()[0]!);
    await elapse(TOAST_LIFETIME_MS - 1000 - 1);
    expect(toastButtons()[0]?.classList.contains('closing')).toBe(false);
    await elapse(1);
    expect(toastButtons()[0]?.classList.contains('closing')).toBe(true);
  });

  it('close at once on a click, and only the clicked one', async () => {
    showSuccess('first');
    showSuccess('second');
    await tick();
    await fireEvent.click(toastButtons()[0]!);
    expect(toastButtons().map((button) => button.classList.contains('closing'))).toEqual([true, false]);
    await elapse(TOAST_REMOVAL_DELAY_MS);
    expect(toastButtons().map((button) => button.textContent?.trim())).toEqual(['second']);
  });

  it('show markup as plain text', async () => {
    showError('<img src=x onerror="window.pwned=1"><b>bold</b>');
    await tick();
    const toast = toastButtons()[0]!;
    expect(toast.textContent?.trim()).toBe('<img src=x onerror="window.pwned=1"><b>bold</b>');
    expect(toast.querySelector('img, b')).toBeNull();
  });

  it('announce themselves politely to screen readers', async () => {
    showSuccess('Open 4G successfully.');
    await tick();
    expect(toastButtons()[0]?.closest('[aria-live]')?.getAttribute('aria-live')).toBe('polite');
  });
});
