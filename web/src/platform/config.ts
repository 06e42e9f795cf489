// The cloud settings of this build. They come from the build's environment
// (VITE_MARLUNE_*, set by the native build from its MARLUNE_CLOUD_* cache
// entries, which the shell's security policy is built from too). Without
// them the build points at the development cloud on this machine.

export interface CloudConfig {
  region: string;
  userPoolId: string;
  userPoolClientId: string;
  identityPoolId: string;
  /** The user directory's endpoint (its JSON API). */
  directoryEndpoint: string;
  graphqlUrl: string;
  pushUrl: string;
  probeUrl: string;
  /** The group whose members count as workers; empty: nobody is a worker. */
  workerGroupName: string;
}

const DEV_CLOUD = "127.0.0.1:47800";

function setting(value: string | undefined, fallback: string): string {
  const text = value?.trim();
  return text ? text : fallback;
}

const env = import.meta.env;

export const cloudConfig: CloudConfig = Object.freeze({
  region: setting(env.VITE_MARLUNE_REGION, "eu-central-1"),
  userPoolId: setting(env.VITE_MARLUNE_USER_POOL_ID, "eu-central-1_devcloud"),
  userPoolClientId: setting(env.VITE_MARLUNE_USER_POOL_CLIENT_ID, "devcloudclient"),
  identityPoolId: setting(env.VITE_MARLUNE_IDENTITY_POOL_ID, ""),
  directoryEndpoint: setting(env.VITE_MARLUNE_DIRECTORY_ENDPOINT, `http://${DEV_CLOUD}/directory`),
  graphqlUrl: setting(env.VITE_MARLUNE_GRAPHQL_URL, `http://${DEV_CLOUD}/graphql`),
  pushUrl: setting(env.VITE_MARLUNE_PUSH_URL, `ws://${DEV_CLOUD}/push`),
  probeUrl: setting(env.VITE_MARLUNE_PROBE_URL, `http://${DEV_CLOUD}/probe`),
  workerGroupName: setting(env.VITE_MARLUNE_WORKER_GROUP, ""),
});

/** The address the online probe requests. */
export const onlineProbeUrl = cloudConfig.probeUrl;
