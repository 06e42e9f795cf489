// Prints the production bundle's sizes: every script and style of web/dist,
// raw and gzip, and the first screen's JavaScript (the scripts index.html
// loads and what they import statically) against its 350 KB gzip budget.
// Builds first unless --no-build is given.
import { execFileSync } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";

const web = join(dirname(fileURLToPath(import.meta.url)), "..");
const dist = join(web, "dist");
const BUDGET_KB = 350;

if (!process.argv.includes("--no-build")) {
  execFileSync("npx", ["vite", "build", "--logLevel", "warn"], { cwd: web, stdio: "inherit" });
}

const kb = (n) => (n / 1024).toFixed(1);
const gz = (path) => gzipSync(readFileSync(path), { level: 9 }).length;

const assets = readdirSync(join(dist, "assets")).filter((f) => /\.(js|css)$/.test(f));
console.log("file                                         raw KB   gzip KB");
for (const f of assets.sort()) {
  const path = join(dist, "assets", f);
  console.log(`${f.padEnd(44)} ${kb(readFileSync(path).length).padStart(7)} ${kb(gz(path)).padStart(9)}`);
}

// The first screen: the entry scripts of index.html and their static imports.
const html = readFileSync(join(dist, "index.html"), "utf8");
const queue = [...html.matchAll(/<script[^>]+src="\/assets\/([^"]+\.js)"/g)].map((m) => m[1]);
const seen = new Set();
while (queue.length) {
  const f = queue.shift();
  if (seen.has(f)) continue;
  seen.add(f);
  const text = readFileSync(join(dist, "assets", f), "utf8");
  for (const m of text.matchAll(/(?:^|[;\n}])\s*import\s*(?:[\w${},\s*]+from\s*)?["']\.\/([^"']+\.js)["']/g)) queue.push(m[1]);
}
const first = [...seen].reduce((sum, f) => sum + gz(join(dist, "assets", f)), 0);
console.log(`\nfirst screen JavaScript: ${[...seen].join(", ")}`);
console.log(`first screen JavaScript gzip: ${kb(first)} KB (budget ${BUDGET_KB} KB) ${first <= BUDGET_KB * 1024 ? "within" : "OVER"} budget`);
