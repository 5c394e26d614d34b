// @vitest-environment node
// The catalogue the simulator's tests read must hold every fixed command the console sends,
// or a new command would reach the rover untested.
import { describe, expect, it } from 'vitest';
import * as commands from '../src/rover/commands';
import { roverCommandCatalogue } from '../src/rover/catalogue';
import { DEMO_ROUTER } from './fixtures/demoEndpoints';

describe('rover command catalogue', () => {
  const catalogue = roverCommandCatalogue(DEMO_ROUTER);

  it('holds every fixed command text of the console', () => {
    const fixed = Object.values(commands).filter((value) => typeof value === 'string');
    expect(fixed.length).toBeGreaterThan(5);
    expect(Object.values(catalogue.fixed)).toEqual(expect.arrayContaining(fixed));
  });
});
