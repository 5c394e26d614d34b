/// <reference types="svelte" />
/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** Device address overrides of a build profile (see .env.loopback); unset in production. */
  readonly VITE_ROVER_HOST?: string;
  readonly VITE_ROVER_PORT?: string;
  readonly VITE_ROUTER_HOST?: string;
  readonly VITE_ROUTER_PORT?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}

/** The product version, from package.json at build time. */
declare const __APP_VERSION__: string;
