// Checks shared by the SDK tests over HTTP and over standard streams: the official client
// initializes, lists and calls both tools of the test host, and its schemas accept every reply.
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import {
  CallToolResultSchema,
  EmptyResultSchema,
  ListToolsResultSchema,
  SUPPORTED_PROTOCOL_VERSIONS,
} from '@modelcontextprotocol/sdk/types.js';

export async function exercise(transport) {
  const client = new Client({ name: 'quovix-teste-sdk', version: '1.0.0' });
  await client.connect(transport);
  try {
    assert.deepEqual(client.getServerVersion(), { name: 'quovix-teste', version: '0.1.0' });
    assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
    assert.equal(client.getInstructions(), 'Servidor de teste');
    if (transport.protocolVersion !== undefined)
      assert.ok(SUPPORTED_PROTOCOL_VERSIONS.includes(transport.protocolVersion));

    const list = await client.request({ method: 'tools/list' }, ListToolsResultSchema);
    assert.deepEqual(list.tools.map((t) => t.name), ['eco', 'somar']);
    const [eco, somar] = list.tools;
    assert.equal(eco.title, 'Eco');
    assert.equal(eco.description, 'Devolve o texto recebido');
    assert.deepEqual(eco.inputSchema.required, ['texto']);
    assert.deepEqual(eco.annotations, {
      readOnlyHint: true, destructiveHint: false, idempotentHint: true, openWorldHint: false,
    });
    assert.equal(somar.title, undefined);
    assert.equal(somar.annotations.idempotentHint, true);
    assert.equal(somar.annotations.readOnlyHint, false);

    const echoed = await client.callTool({ name: 'eco', arguments: { texto: 'olá, mundo' } });
    CallToolResultSchema.parse(echoed);
    assert.deepEqual(echoed.content, [{ type: 'text', text: 'olá, mundo' }]);
    assert.deepEqual(echoed.structuredContent, { texto: 'olá, mundo' });
    assert.equal(echoed.isError, false);

    const sum = await client.callTool({ name: 'somar', arguments: { a: 2, b: 40.5 } });
    CallToolResultSchema.parse(sum);
    assert.deepEqual(sum.structuredContent, { soma: 42.5 });
    assert.deepEqual(sum.content, [{ type: 'text', text: '{"soma":42.5}' }]);

    const bad = await client.callTool({ name: 'somar', arguments: { a: 'x', b: 1 } });
    CallToolResultSchema.parse(bad);
    assert.equal(bad.isError, true);
    assert.equal(bad.content[0].text, 'Os argumentos "a" e "b" devem ser numeros');

    await assert.rejects(client.callTool({ name: 'nenhuma', arguments: {} }), (e) => {
      assert.equal(e.code, -32602);
      assert.match(e.message, /Ferramenta desconhecida: nenhuma/);
      return true;
    });
    EmptyResultSchema.parse(await client.ping());
  } finally {
    await client.close();
  }
}
