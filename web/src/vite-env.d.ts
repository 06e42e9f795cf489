/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_MARLUNE_REGION?: string;
  readonly VITE_MARLUNE_USER_POOL_ID?: string;
  readonly VITE_MARLUNE_USER_POOL_CLIENT_ID?: string;
  readonly VITE_MARLUNE_IDENTITY_POOL_ID?: string;
  readonly VITE_MARLUNE_DIRECTORY_ENDPOINT?: string;
  readonly VITE_MARLUNE_GRAPHQL_URL?: string;
  readonly VITE_MARLUNE_PUSH_URL?: string;
  readonly VITE_MARLUNE_PROBE_URL?: string;
  readonly VITE_MARLUNE_WORKER_GROUP?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
