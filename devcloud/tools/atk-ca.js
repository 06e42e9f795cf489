#!/usr/bin/env node
// node devcloud/tools/atk-ca.js DIR: makes the development CA of the tax
// authority's service (once) and prints its certificate's path. The build
// embeds that certificate in development builds only.
import path from 'node:path';
import { ensureAtkCa } from '../lib/atk.js';

const dir = process.argv[2];
if (!dir) {
  process.stderr.write('usage: atk-ca.js DIR\n');
  process.exit(2);
}
const ca = ensureAtkCa(path.resolve(dir));
process.stdout.write(`${ca.caCert}\n`);
