// The window never scrolls: long pages scroll inside the page body. Whatever moves the window
// anyway (a wheel over a non-scrolling area, keys, focusing an element out of view) is undone.
export function installScrollLock(win: Window = window): () => void {
  const backToOrigin = (): void => {
    if (win.scrollX !== 0 || win.scrollY !== 0) win.scrollTo(0, 0);
  };
  win.addEventListener('scroll', backToOrigin, { passive: true });
  return () => win.removeEventListener('scroll', backToOrigin);
}
