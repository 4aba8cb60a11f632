// The official MCP SDK client against the editor itself, in a window under xvfb-run: the
// tool list, a scratchblocks program that runs, and a whole agent session (tabs, inputs,
// runs, projects and the interface).
// Usage: node sdk_editor.mjs <quovix> <editor modules directory>
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import Ajv from 'ajv';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { CallToolResultSchema, EmptyResultSchema } from '@modelcontextprotocol/sdk/types.js';

const [quovix, modules] = process.argv.slice(2);
if (spawnSync('/bin/sh', ['-c', 'command -v xvfb-run']).status !== 0) process.exit(77);

const TOOLS = ['get_editor', 'list_block_types', 'list_stacks', 'get_scratchblocks',
  'add_scratchblocks', 'replace_stack', 'delete_stack', 'move_stack', 'add_block', 'move_block',
  'delete_block', 'set_inputs', 'run', 'stop', 'get_output', 'new_tab', 'select_tab',
  'save_project', 'open_project', 'ui_tree', 'ui_action', 'ui_type'];
// read-only, destructive, idempotent
const FLAGS = {
  get_editor: 'R-I', list_block_types: 'R-I', list_stacks: 'R-I', get_scratchblocks: 'R-I',
  add_scratchblocks: '---', replace_stack: '-D-', delete_stack: '-DI', move_stack: '--I',
  add_block: '---', move_block: '---', delete_block: '-D-', set_inputs: '--I', run: '---',
  stop: '--I', get_output: 'R-I', new_tab: '---', select_tab: '--I', save_project: '-DI',
  open_project: '-D-', ui_tree: 'R-I', ui_action: '---', ui_type: '---',
};

async function freePort() {
  const server = createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

// The editor in a virtual display; resolves once its server says where it listens.
async function startEditor() {
  const port = await freePort();
  const child = spawn('xvfb-run', ['-a', '/bin/sh', '-c', 'echo "PID $$" >&2; exec "$0"', quovix], {
    env: { ...process.env, QUOVIX_MCP_PORT: String(port), QUOVIX_ED_MODULES: modules },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const lines = createInterface({ input: child.stderr });
  let pid = 0;
  const log = [];
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`editor did not start:\n${log.join('\n')}`)),
      60000);
    lines.on('line', (line) => {
      log.push(line);
      const p = /^PID (\d+)$/.exec(line);
      if (p) pid = Number(p[1]);
      const m = /^\[quovix\] servidor MCP em (\S+)$/.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on('exit', () => reject(new Error(`editor ended:\n${log.join('\n')}`)));
  });
  // The port found free may have been taken since: the editor then says which one it took.
  const taken = Number(/^http:\/\/127\.0\.0\.1:(\d+)\/mcp$/.exec(url)?.[1]);
  assert.ok(taken >= port && taken < port + 10, url);
  return { child, pid, url, log };
}

// SIGTERM closes the window (the display's quit event), and the editor ends cleanly: a
// sanitizer report would make its exit status non-zero.
async function stopEditor(editor) {
  process.kill(editor.pid, 'SIGTERM');
  if (editor.child.exitCode === null) await once(editor.child, 'exit');
  assert.equal(editor.child.exitCode, 0, editor.log.join('\n'));
  assert.ok(!editor.log.some((l) => /Sanitizer|runtime error/.test(l)), editor.log.join('\n'));
}

async function connect(url) {
  const client = new Client({ name: 'quovix-teste-editor', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(new URL(url)));
  return client;
}

async function call(client, name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  CallToolResultSchema.parse(result);
  return result;
}

async function ok(client, name, args = {}) {
  const result = await call(client, name, args);
  assert.equal(result.isError, false, `${name}: ${result.content[0].text}`);
  return result;
}

// Polls get_output until the run ends; the console and the time it took.
async function runToEnd(client, limitMs) {
  const start = Date.now();
  for (;;) {
    const out = (await ok(client, 'get_output')).structuredContent;
    if (!out.running) return { console: out.console, ms: Date.now() - start };
    assert.ok(Date.now() - start < limitMs, `still running after ${limitMs} ms`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// What a reopened project must keep of a stack: ids and uids are renumbered.
function shapeOf(stacks) {
  return stacks.map((s) => ({
    x: s.x, y: s.y, scratchblocks: s.scratchblocks,
    blocks: s.blocks.map((b) => [b.type, b.label, b.shape, b.relation]),
  }));
}

test('the SDK lists the 22 tools in order, and a scratchblocks program says oi', async (t) => {
  const editor = await startEditor();
  try {
    const client = await connect(editor.url);
    // The empty ping result the earlier protocol versions expect.
    EmptyResultSchema.strict().parse(await client.ping());
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), TOOLS);
    const ajv = new Ajv({ strict: false });
    for (const t of tools) {
      const [r, d, i] = FLAGS[t.name];
      assert.deepEqual(t.annotations, {
        readOnlyHint: r === 'R', destructiveHint: d === 'D', idempotentHint: i === 'I',
        openWorldHint: false,
      }, t.name);
      assert.ok(t.title && t.description, t.name);
      assert.equal(t.inputSchema.type, 'object');
      ajv.compile(t.inputSchema);  // throws on an invalid schema
    }
    for (const code of ['when flag clicked\nsay [oi]', 'quando a bandeira for clicado\ndiga [oi]']) {
      const added = await ok(client, 'add_scratchblocks', { code });
      assert.equal(added.structuredContent.stacks.length, 1, added.content[0].text);
      await ok(client, 'run');
      const { console: text, ms } = await runToEnd(client, 2000);
      assert.match(text, /oi/);
      assert.ok(ms < 2000);
      t.diagnostic(`"${code.split('\n')[1]}": oi em ${ms} ms`);
      await ok(client, 'delete_stack', { stack: added.structuredContent.stacks[0].id });
    }
    await client.close();
  } finally {
    await stopEditor(editor);
  }
});

test('an agent session: tabs, inputs, runs, projects and the interface', async () => {
  const editor = await startEditor();
  const dir = mkdtempSync(join(tmpdir(), 'quovix-mcp-'));
  try {
    const client = await connect(editor.url);
    const tab = await ok(client, 'new_tab', { name: 'Agente' });
    assert.match(tab.content[0].text, /^Aba \d+ "Agente" criada e selecionada$/);
    const code = 'quando a bandeira for clicado\nrepita (2) vezes\n  diga [ola]\nfim\ndiga [fim]';
    await ok(client, 'add_scratchblocks', { code });
    let stacks = (await ok(client, 'list_stacks')).structuredContent.stacks;
    const repeat = stacks[0].blocks.find((b) => b.type === 'Control.Repeat');
    assert.ok(repeat, JSON.stringify(stacks));
    await ok(client, 'set_inputs', { block: repeat.id, block_uid: repeat.uid, inputs: { vezes: 4 } });
    await ok(client, 'run');
    const { console: text } = await runToEnd(client, 5000);
    assert.equal(text.split('ola').length - 1, 4, text);
    assert.match(text, /fim/);

    stacks = (await ok(client, 'list_stacks', { tab: 'Agente' })).structuredContent.stacks;
    const path = join(dir, 'agente.json');
    const saved = await ok(client, 'save_project', { path });
    assert.match(saved.content[0].text, /^Projeto salvo: /);
    const opened = await ok(client, 'open_project', { path });
    assert.match(opened.content[0].text, /^Projeto aberto: /);
    const again = (await ok(client, 'list_stacks', { tab: 'Agente' })).structuredContent.stacks;
    assert.deepEqual(shapeOf(again), shapeOf(stacks));

    // The run button, through the accessibility tree of the last frame: two passes now.
    const reopened = again[0].blocks.find((b) => b.type === 'Control.Repeat');
    await ok(client, 'set_inputs', { block: reopened.id, inputs: { vezes: 2 } });
    await new Promise((r) => setTimeout(r, 200));
    const action = await ok(client, 'ui_action', { role: 'botão', name: 'Executar' });
    assert.match(action.content[0].text, /^Feito: activate em /);
    const start = Date.now();
    let out;
    do {
      await new Promise((r) => setTimeout(r, 20));
      out = (await ok(client, 'get_output')).structuredContent;
    } while ((out.running || out.console.split('ola').length - 1 !== 2) && Date.now() - start < 5000);
    assert.equal(out.console.split('ola').length - 1, 2, out.console);
    await client.close();
  } finally {
    rmSync(dir, { recursive: true, force: true });
    await stopEditor(editor);
  }
});
