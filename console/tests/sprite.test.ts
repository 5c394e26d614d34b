import { render } from '@testing-library/svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { PAGE_REGISTRY } from '../src/frame/registry';
import { insertSprite, SPRITE_ID } from '../src/ui/sprite';
import SvgIcon from '../src/ui/SvgIcon.svelte';

// Every component's source, for the icons named in markup.
const components = import.meta.glob<string>('../src/**/*.svelte', { query: '?raw', import: 'default', eager: true });

afterEach(() => {
  document.getElementById(SPRITE_ID)?.remove();
  document.body.replaceChildren();
});

describe('icon sprite', () => {
  it("goes in ahead of the body's last child, once", () => {
    document.body.replaceChildren(document.createElement('main'), document.createElement('footer'));
    insertSprite();
    insertSprite();
    const sprite = document.getElementById(SPRITE_ID)!;
    expect([...document.body.children].map((child) => child.tagName.toLowerCase())).toEqual(['main', 'svg', 'footer']);
    expect(sprite.namespaceURI).toBe('http://www.w3.org/2000/svg');
    expect([sprite.style.position, sprite.style.width, sprite.style.height]).toEqual(['absolute', '0px', '0px']);
  });

  // A name with no symbol draws nothing and raises no error, so nothing else would notice it.
  it('holds every icon the menu and the components name', () => {
    insertSprite();
    const symbols = [...document.querySelectorAll('symbol')].map((symbol) => symbol.id);
    const named = [
      ...PAGE_REGISTRY.map((entry) => entry.icon),
      ...Object.values(components).flatMap((source) =>
        [...source.matchAll(/<SvgIcon\s[^>]*?\bname="([^"]+)"/g)].map(([, name]) => name!),
      ),
    ];
    expect(named).toEqual(expect.arrayContaining(['status', 'icon', 'info_tip']));
    for (const name of new Set(named)) expect(symbols, name).toContain(`icon-${name}`);
  });

  it('draws the logo on its own grid and the line icons on 24 x 24', () => {
    insertSprite();
    const viewBoxes = Object.fromEntries(
      [...document.querySelectorAll('symbol')].map((symbol) => [symbol.id, symbol.getAttribute('viewBox')]),
    );
    expect(viewBoxes['icon-icon']).toBe('0 0 154 33');
    for (const [id, box] of Object.entries(viewBoxes)) if (id !== 'icon-icon') expect(box).toBe('0 0 24 24');
  });

  it('waits for the document to be parsed when it is not yet', () => {
    const listeners: string[] = [];
    const fake = {
      readyState: 'loading',
      addEventListener: (type: string) => listeners.push(type),
      getElementById: () => null,
    } as unknown as Document;
    insertSprite(fake);
    expect(listeners).toEqual(['DOMContentLoaded']);
  });
});

describe('SvgIcon', () => {
  it('draws the named symbol at 24 x 24 in the text colour by default', () => {
    const { container } = render(SvgIcon, { props: { name: 'status' } });
    const svg = container.querySelector('svg')!;
    expect(svg.querySelector('use')?.getAttribute('href')).toBe('#icon-status');
    expect([svg.getAttribute('width'), svg.getAttribute('height'), svg.getAttribute('fill')]).toEqual([
      '24',
      '24',
      'currentColor',
    ]);
    expect(svg.getAttribute('aria-hidden')).toBe('true');
  });

  it('takes a colour and size, and passes further attributes on', () => {
    const { container } = render(SvgIcon, {
      props: { name: 'icon', color: '#FFFFFF', width: '154', height: '33', 'aria-label': 'kelti tool', role: 'img' },
    });
    const svg = container.querySelector('svg')!;
    expect([svg.getAttribute('width'), svg.getAttribute('height'), svg.getAttribute('fill')]).toEqual([
      '154',
      '33',
      '#FFFFFF',
    ]);
    expect(svg.style.color).toBe('rgb(255, 255, 255)');
    expect([svg.getAttribute('role'), svg.getAttribute('aria-label'), svg.getAttribute('aria-hidden')]).toEqual([
      'img',
      'kelti tool',
      null,
    ]);
  });
});
