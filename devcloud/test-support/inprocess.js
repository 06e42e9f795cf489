import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Amplify } from 'aws-amplify';
import { fetchAuthSession, signIn, signOut } from 'aws-amplify/auth';
import { startCloud } from '../lib/cloud.js';

export const SEED_FILE = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'seed', 'demo.json');
export const ADMIN_ID = '7c2b9e40-1d3a-4f6e-9a51-0d8e2c4b6a10';

export async function cloudWithClient(options = {}) {
  const cloud = await startCloud({ port: 0, seedFile: SEED_FILE, ...options });
  const base = `http://127.0.0.1:${cloud.port}`;
  const { userPoolId, clientId } = cloud.state.directory;
  Amplify.configure({
    Auth: { Cognito: { userPoolId, userPoolClientId: clientId, userPoolEndpoint: `${base}/directory` } },
    API: { GraphQL: { endpoint: `${base}/graphql`, region: 'eu-central-1', defaultAuthMode: 'userPool' } },
  });
  return { cloud, base };
}

// A cloud in this process with the demo account signed in, as most tests start.
export async function signedInCloud(options = {}) {
  const { cloud, base } = await cloudWithClient(options);
  await signIn({ username: 'demo@marlune.test', password: 'Marlune-demo-1' });
  const { tokens } = await fetchAuthSession();
  return { cloud, base, token: tokens.accessToken.toString(), idToken: tokens.idToken.toString() };
}

export async function stopSignedInCloud(cloud) {
  await signOut().catch(() => {});
  await cloud?.close();
}

export async function directoryCall(base, target, body) {
  const res = await fetch(`${base}/directory`, {
    method: 'POST',
    headers: { 'content-type': 'application/x-amz-json-1.1', 'x-amz-target': `AWSCognitoIdentityProviderService.${target}` },
    body: JSON.stringify(body),
  });
  return { status: res.status, body: await res.json() };
}

export async function graphql(base, token, query, variables) {
  const headers = { 'content-type': 'application/json' };
  if (token) headers.authorization = token;
  const res = await fetch(`${base}/graphql`, { method: 'POST', headers, body: JSON.stringify({ query, variables }) });
  return { status: res.status, body: await res.json() };
}

export function decodeJwt(token) {
  const [h, p] = token.split('.');
  return { header: JSON.parse(Buffer.from(h, 'base64url')), payload: JSON.parse(Buffer.from(p, 'base64url')) };
}
