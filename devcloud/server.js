#!/usr/bin/env node
// node devcloud/server.js --port 47800 --seed devcloud/seed/demo.json [--state FILE] [--no-control] [--quiet]
//   [--atk-port 47801 --atk-dir DIR]
import { parseArgs } from 'node:util';
import { AtkService, ensureAtkCa } from './lib/atk.js';
import { startCloud } from './lib/cloud.js';

const { values } = parseArgs({
  options: {
    port: { type: 'string', default: '47800' },
    seed: { type: 'string' },
    state: { type: 'string' },
    'no-control': { type: 'boolean', default: false },
    quiet: { type: 'boolean', default: false },
    'atk-port': { type: 'string' },
    'atk-dir': { type: 'string' },
  },
});

if (!values.seed) {
  process.stderr.write('devcloud: --seed FILE is required\n');
  process.exit(2);
}
const port = Number(values.port);
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  process.stderr.write(`devcloud: invalid port ${values.port}\n`);
  process.exit(2);
}

const log = values.quiet ? null : (line) => process.stdout.write(`devcloud: ${line}\n`);
let cloud;
try {
  cloud = await startCloud({
    port,
    seedFile: values.seed,
    stateFile: values.state ?? null,
    control: !values['no-control'],
    log,
  });
} catch (e) {
  process.stderr.write(`devcloud: cannot start: ${e.message}\n`);
  process.exit(1);
}
// The tax authority's service over HTTPS, with the development CA kept in --atk-dir.
let atk = null;
if (values['atk-port'] !== undefined) {
  if (!values['atk-dir']) {
    process.stderr.write('devcloud: --atk-port needs --atk-dir DIR (the development CA)\n');
    process.exit(2);
  }
  atk = new AtkService({ cloud, ca: ensureAtkCa(values['atk-dir']) });
  await atk.listen(Number(values['atk-port']));
  process.stdout.write(`devcloud: tax authority on https://127.0.0.1:${atk.port}\n`);
}
// Tests and scripts wait for this line.
process.stdout.write(`devcloud: listening on http://127.0.0.1:${cloud.port}\n`);

let stopping = false;
for (const sig of ['SIGINT', 'SIGTERM']) {
  process.on(sig, async () => {
    if (stopping) return;
    stopping = true;
    await atk?.close();
    await cloud.close();
    process.exit(0);
  });
}
