// Reads the exporter's texts with the npm scratchblocks parser and compares what it finds
// with the tabs they came from: for stacks of built-in templates the scripts, the shapes
// and the mouths block by block; for other stacks the script and top-level block counts.
import { execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, "..", "package.json"));
const pkg = path.dirname(require.resolve("scratchblocks/package.json"));
const { parse } = await import(pathToFileURL(path.join(pkg, "syntax", "index.js")).href);

const cases = JSON.parse(execFileSync(process.argv[2], { encoding: "utf8" }));

function shapeOf(block) {
  const s = block.info.shape;
  if (s.startsWith("c-block") || s === "if-block") return "c";
  if (s === "define-hat" || s === "hat") return "hat";
  if (s === "reporter" || s === "boolean") return s;
  return "stack";
}

function describe(blocks) {
  return blocks
    .filter((b) => b.info)
    .map((b) => ({
      shape: shapeOf(b),
      mouths: b.children
        .filter((c) => c.isScript && c.blocks.length > 0)
        .map((c) => describe(c.blocks)),
    }));
}

function dropEmpty(chain) {
  return chain.map((b) => ({
    shape: b.shape,
    mouths: b.mouths.filter((m) => m.length > 0).map(dropEmpty),
  }));
}

let failed = 0;
let checked = 0;
let opaque = 0; // stacks with mouths the parser cannot know: script count only
for (const c of cases) {
  const doc = parse(c.text, { languages: ["en"] });
  const scripts = doc.scripts.filter((s) => s.blocks.some((b) => b.info));
  const fail = (why, got, want) => {
    failed++;
    console.log(`FAIL ${why}\n--- text\n${c.text}--- got\n${JSON.stringify(got)}\n--- want\n${JSON.stringify(want)}`);
  };
  checked++;
  if (scripts.length !== c.counts.length) {
    fail("script count", scripts.length, c.counts.length);
    continue;
  }
  if (c.structure) {
    const got = scripts.map((s) => describe(s.blocks));
    const want = c.scripts.map(dropEmpty);
    if (JSON.stringify(got) !== JSON.stringify(want)) fail("shapes and nesting", got, want);
  } else if (c.opaque) {
    opaque++;
  } else {
    const got = scripts.map((s) => s.blocks.filter((b) => b.info).length);
    if (JSON.stringify(got) !== JSON.stringify(c.counts)) fail("top-level blocks", got, c.counts);
  }
}
console.log(`(${opaque} texts with custom mouths compared by script count only)`);
console.log(`${checked - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
