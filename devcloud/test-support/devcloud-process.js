// The development cloud as a separate process, for tests that drive the
// real window against it on its fixed port.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const DEVCLOUD = path.join(path.dirname(fileURLToPath(import.meta.url)), '..');
export const DEMO_SEED = path.join(DEVCLOUD, 'seed', 'demo.json');
export const DEV_PORT = 47800;

export async function startDevcloud({ port = DEV_PORT, seed = DEMO_SEED, stateFile = null } = {}) {
  const args = [path.join(DEVCLOUD, 'server.js'), '--port', String(port), '--seed', seed, '--quiet'];
  if (stateFile) args.push('--state', stateFile);
  // The tax authority's service, when the build under test trusts its CA.
  if (process.env.MARLUNE_DEV_ATK_DIR)
    args.push('--atk-port', process.env.MARLUNE_DEV_ATK_PORT ?? '47801', '--atk-dir', process.env.MARLUNE_DEV_ATK_DIR);
  const child = spawn(process.execPath, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stderr.on('data', (c) => (err += c));
  const exited = once(child, 'exit');
  while (!/listening on (\S+)/.test(out)) {
    const chunk = await Promise.race([
      once(child.stdout, 'data').then(([c]) => c),
      exited.then(() => {
        throw new Error(`devcloud did not start: ${err.trim()}`);
      }),
    ]);
    out += chunk;
  }
  const base = /listening on (\S+)/.exec(out)[1];
  const control = async (method, route, body) => {
    try {
      const res = await fetch(`${base}/__control/${route}`, {
        method,
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return await res.json();
    } catch (e) {
      // fetch says only "fetch failed"; the socket's error is in its cause.
      const why = [e.message, e.cause?.code, e.cause?.message].filter(Boolean).join(': ');
      const gone = child.exitCode ?? child.signalCode;
      const ended = gone === null ? '' : `; the cloud had ended (${gone})${err.trim() ? `: ${err.trim().slice(-2000)}` : ''}`;
      throw new Error(`the cloud's control ${method} ${route} failed: ${why}${ended}`, { cause: e });
    }
  };
  return {
    base,
    control,
    records: (kind) => control('GET', `records${kind ? `?kind=${kind}` : ''}`),
    async stop() {
      if (child.exitCode !== null) return;
      child.kill('SIGTERM');
      await exited;
    },
  };
}
