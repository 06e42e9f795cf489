// Checks the front end's import graph: no import circle between files, and
// no import from a lower layer into a higher one. The layers are listed in
// LAYERS, lowest first; a folder of src/ not listed is an error, so a new
// folder has to be placed on purpose.
import { readdirSync, readFileSync, statSync, existsSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";

const SRC = resolve(dirname(fileURLToPath(import.meta.url)), "../src");

// Lowest first. A folder may import its own layer's folders and any lower one.
const LAYERS = [
  ["platform", "assets", "test"],
  ["business", "catalogue", "branches", "staff", "identity", "printing", "fiscal"],
  ["shift", "checkout", "receipts", "registration"],
  ["counter", "till", "signin"],
  ["app"],
];

const rank = new Map();
LAYERS.forEach((folders, i) => folders.forEach((f) => rank.set(f, i)));

function walk(dir, out = []) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) walk(path, out);
    else if (/\.(ts|tsx)$/.test(name) && !/\.d\.ts$/.test(name)) out.push(path);
  }
  return out;
}

function resolveImport(from, spec) {
  const base = resolve(dirname(from), spec);
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, join(base, "index.ts"), join(base, "index.tsx")]) {
    if (existsSync(candidate) && statSync(candidate).isFile()) return candidate;
  }
  return null;
}

// Type-only imports count too: they still tie the two files together.
const IMPORT = /(?:^|\n)\s*(import|export)\s+(type\s+)?(?:[^'"]*?\sfrom\s+)?["']([^"']+)["']|import\(\s*["']([^"']+)["']\s*\)/g;

function importsOf(file) {
  const text = readFileSync(file, "utf8");
  const found = [];
  for (const m of text.matchAll(IMPORT)) {
    const spec = m[3] ?? m[4];
    if (!spec || !spec.startsWith(".")) continue;
    const target = resolveImport(file, spec);
    if (target) found.push(target);
  }
  return found;
}

const folderOf = (file) => {
  const parts = relative(SRC, file).split(sep);
  return parts.length > 1 ? parts[0] : null;
};

const files = walk(SRC);
const problems = [];
const graph = new Map();

for (const file of files) {
  const edges = importsOf(file);
  graph.set(file, edges);
  const from = folderOf(file);
  if (from === null) continue; // the entry files at src/ compose everything
  if (!rank.has(from)) {
    problems.push(`${relative(SRC, file)}: folder "${from}" is in no layer`);
    continue;
  }
  for (const target of edges) {
    const to = folderOf(target);
    if (to === null) {
      if (!/\.test\.tsx?$/.test(file)) problems.push(`${relative(SRC, file)} imports ${relative(SRC, target)} from the top of src/`);
      continue;
    }
    if (rank.has(to) && rank.get(to) > rank.get(from)) {
      problems.push(`${relative(SRC, file)} (${from}) imports upwards from ${relative(SRC, target)} (${to})`);
    }
  }
}

// Circles: Tarjan's strongly connected components.
let index = 0;
const idx = new Map();
const low = new Map();
const stack = [];
const on = new Set();
function strong(v) {
  idx.set(v, index);
  low.set(v, index);
  index++;
  stack.push(v);
  on.add(v);
  for (const w of graph.get(v) ?? []) {
    if (!idx.has(w)) {
      strong(w);
      low.set(v, Math.min(low.get(v), low.get(w)));
    } else if (on.has(w)) low.set(v, Math.min(low.get(v), idx.get(w)));
  }
  if (low.get(v) === idx.get(v)) {
    const component = [];
    let w;
    do {
      w = stack.pop();
      on.delete(w);
      component.push(w);
    } while (w !== v);
    if (component.length > 1) {
      problems.push(`import circle: ${component.map((f) => relative(SRC, f)).sort().join(" - ")}`);
    }
  }
}
for (const f of files) if (!idx.has(f)) strong(f);

if (problems.length) {
  for (const p of problems) console.error(p);
  process.exit(1);
}
