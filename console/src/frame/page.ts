// The page contract: what a page may rely on from the page host.
import { getContext, setContext } from 'svelte';
import type { WifiNetwork } from '../native/client';

/** The one input every page receives: the laptop's Wi-Fi scan, live (empty until it ends). */
export interface PageProps {
  networks: readonly WifiNetwork[];
}

export type PageHook = () => void | Promise<void>;

type Phase = 'mount' | 'show' | 'unmount';

/** The hooks one page instance registered, run by its page host. */
export class PageLifecycle {
  readonly #hooks: Record<Phase, PageHook[]> = { mount: [], show: [], unmount: [] };

  add(phase: Phase, hook: PageHook): void {
    this.#hooks[phase].push(hook);
  }

  /** Runs the hooks of one phase without waiting for any work they start. */
  run(phase: Phase): void {
    for (const hook of this.#hooks[phase]) {
      try {
        const pending = hook();
        if (pending instanceof Promise) pending.catch((error: unknown) => reportHookFailure(phase, error));
      } catch (error) {
        // One faulty page must not stop the host from showing the others.
        reportHookFailure(phase, error);
      }
    }
  }
}

function reportHookFailure(phase: Phase, error: unknown): void {
  console.error(`Page ${phase} hook failed:`, error);
}

const LIFECYCLE = Symbol('page lifecycle');

/** Used by the page host for each page instance it builds. */
export function providePageLifecycle(): PageLifecycle {
  return setContext(LIFECYCLE, new PageLifecycle());
}

function register(phase: Phase, hook: PageHook): void {
  const lifecycle = getContext<PageLifecycle | undefined>(LIFECYCLE);
  if (!lifecycle) throw new Error(`on-page-${phase} hooks must be registered by a page while the page host builds it`);
  lifecycle.add(phase, hook);
}

/** Runs once, after the page is first built and drawn, before its first show hook. */
export function onPageMount(hook: PageHook): void {
  register('mount', hook);
}

/** Runs every time the page becomes the current page, its first showing included. */
export function onPageShow(hook: PageHook): void {
  register('show', hook);
}

/** Runs when the page host is destroyed (the page is never destroyed before that). */
export function onPageUnmount(hook: PageHook): void {
  register('unmount', hook);
}
