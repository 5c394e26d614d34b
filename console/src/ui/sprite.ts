// The icon sprite: one hidden <svg> of <symbol>s that SvgIcon refers to by id.
import spriteMarkup from './sprite.svg?raw';

export const SPRITE_ID = '__svg__icons__dom__';

/**
 * Puts the sprite into the document once it has been parsed (at once if it already has been),
 * ahead of the body's last child. A sprite already present is left alone.
 */
export function insertSprite(doc: Document = document): void {
  const put = (): void => {
    if (doc.getElementById(SPRITE_ID)) return;
    // Parsed as XML from our own static file, then adopted: no HTML parsing of any text.
    const parsed = new DOMParser().parseFromString(spriteMarkup, 'image/svg+xml');
    const sprite = doc.importNode(parsed.documentElement, true) as unknown as SVGSVGElement;
    sprite.id = SPRITE_ID;
    sprite.setAttribute('aria-hidden', 'true');
    sprite.setAttribute('focusable', 'false');
    // Through the style object, not a style attribute: the page's CSP forbids inline styles.
    sprite.style.position = 'absolute';
    sprite.style.width = '0';
    sprite.style.height = '0';
    doc.body.insertBefore(sprite, doc.body.lastChild);
  };
  if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', put, { once: true });
  else put();
}
