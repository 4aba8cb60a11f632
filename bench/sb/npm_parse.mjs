// The peer: the npm scratchblocks parser reading a text file, best of five runs.
// Usage: node npm_parse.mjs NODE_MODULES_DIR FILE LINES
import { readFileSync } from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

const [modules, file, lines] = process.argv.slice(2);
const { parse } = await import(
  pathToFileURL(path.join(modules, "scratchblocks", "syntax", "index.js")).href
);
const text = readFileSync(file, "utf8");
let best = Infinity;
let scripts = 0;
for (let i = 0; i < 5; i++) {
  const t0 = process.hrtime.bigint();
  scripts = parse(text, { languages: ["en"] }).scripts.length;
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  best = Math.min(best, ms);
}
console.log(
  `npm scratchblocks parse  ${String(lines).padStart(6)} lines  ${best.toFixed(2).padStart(9)} ms` +
    `  ${Math.round((lines / best) * 1000).toString().padStart(10)} lines/s  (${scripts} scripts)`,
);
