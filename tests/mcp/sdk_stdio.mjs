// The official MCP SDK client against the test host over standard streams.
// Usage: node sdk_stdio.mjs <mcp_test_host>
import { test } from 'node:test';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { exercise } from './sdk_common.mjs';

const hostPath = process.argv[2];

test('SDK client initializes, lists and calls both tools over standard streams', async () => {
  await exercise(new StdioClientTransport({ command: hostPath, args: ['--stdio'], stderr: 'inherit' }));
});
