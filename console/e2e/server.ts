// A tiny static server for a built console on 127.0.0.1 and a free port. Like the native host,
// it answers the root and any unknown path with index.html.
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, join, normalize, resolve, sep } from 'node:path';

const CONTENT_TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
};

export interface StaticServer {
  url: string;
  close(): Promise<void>;
}

export async function serve(directory: string): Promise<StaticServer> {
  const root = resolve(directory);
  const index = await readFile(join(root, 'index.html'));
  const server = createServer(async (request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url ?? '/', 'http://localhost').pathname));
    const file = join(root, path);
    let body = index;
    let type = CONTENT_TYPES['.html'];
    if (path !== sep && file.startsWith(root + sep)) {
      try {
        body = await readFile(file);
        type = CONTENT_TYPES[extname(file)] ?? 'application/octet-stream';
      } catch {
        // Not in the build: served index.html, as the host does.
      }
    }
    response.writeHead(200, { 'Content-Type': type!, 'Cache-Control': 'no-store' });
    response.end(body);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}
