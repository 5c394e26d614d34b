// Writes the rover command catalogue (src/rover/catalogue.ts) as JSON to the file named on the
// command line. Run through vite-node in the build profile whose router address the catalogue's
// relayed commands should carry, e.g. `vite-node --mode loopback scripts/roverCommands.ts out.json`.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';
import { router } from '../src/devices';
import { roverCommandCatalogue } from '../src/rover/catalogue';

const output = process.argv[2];
if (!output) {
  console.error('usage: roverCommands.ts OUTPUT.json');
  process.exit(2);
}
mkdirSync(dirname(output), { recursive: true });
writeFileSync(output, JSON.stringify(roverCommandCatalogue(router), null, 2) + '\n');
