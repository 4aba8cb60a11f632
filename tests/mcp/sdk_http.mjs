// The official MCP SDK client against the test host over Streamable HTTP.
// Usage: node sdk_http.mjs <mcp_test_host>
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { exercise } from './sdk_common.mjs';

const hostPath = process.argv[2];

// Starts the host on a free port and reads the port it prints.
async function startHost() {
  const child = spawn(hostPath, ['--seconds', '100'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const [line] = await once(lines, 'line');
  return { child, port: Number(line) };
}

async function stopHost(child) {
  child.stdin.end();  // the host ends with its input
  if (child.exitCode === null) await once(child, 'exit');
  assert.equal(child.exitCode, 0);
}

test('SDK client initializes, lists and calls both tools over Streamable HTTP', async () => {
  const { child, port } = await startHost();
  try {
    assert.ok(port > 0);
    await exercise(new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`)));
  } finally {
    await stopHost(child);
  }
});

test('a second client after the first one closed is served the same way', async () => {
  const { child, port } = await startHost();
  try {
    for (let i = 0; i < 2; ++i)
      await exercise(new StreamableHTTPClientTransport(new URL(`http://localhost:${port}/mcp`)));
  } finally {
    await stopHost(child);
  }
});
