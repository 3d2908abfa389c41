// vesk-mcp as an agent app sees it: the MCP SDK's own client over stdio, then raw
// protocol lines that no SDK sends.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { connect, text, transcript } from "./lib/mcp.mjs";

const folder = fs.mkdtempSync(path.join(os.tmpdir(), "shop notes "));
// No browser answers in this folder, so tools fail in the agent's words.
const env = { VESK_PROFILE: fs.mkdtempSync(path.join(os.tmpdir(), "no-browser-")), VESK_AGENT: "" };

after(() => {
  for (const made of [folder, env.VESK_PROFILE]) fs.rmSync(made, { recursive: true, force: true });
});

test("an SDK client initializes, lists the tools, pings and calls a tool", async () => {
  const client = await connect({ env, cwd: folder, name: "Claude Code" });
  try {
    assert.deepEqual(client.getServerVersion(), { name: "vesk", version: "1.0" });
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
    const instructions = client.getInstructions();
    // The same golden text the unit test checks; a change shows as a difference.
    const golden = new URL("../../mcp/testdata/instructions.txt", import.meta.url);
    assert.equal(instructions + "\n", fs.readFileSync(golden, "utf8"));
    assert.match(instructions, /"was this you"/);

    const { tools } = await client.listTools();
    assert.equal(tools.length, 21);
    assert.equal(tools[0].name, "open");
    assert.equal(tools[20].name, "close");
    assert.deepEqual(tools.find((t) => t.name === "tabs").inputSchema, { type: "object", properties: {} });
    for (const tool of tools.filter((t) => t.name !== "tabs")) {
      assert.ok(tool.inputSchema.properties.tab, tool.name);
      assert.ok(!tool.inputSchema.required.includes("tab"), tool.name);
    }
    assert.deepEqual(tools.find((t) => t.name === "close").inputSchema.required, []);

    assert.deepEqual(await client.ping(), {});

    const unknown = await client.callTool({ name: "Open", arguments: {} });
    assert.equal(unknown.isError, true);
    assert.equal(text(unknown), "No tool named Open");

    // A real tool fails as a result the agent reads, never as a protocol error.
    const tabs = await client.callTool({ name: "tabs", arguments: {} });
    assert.equal(tabs.isError, true);
    assert.ok(text(tabs).length > 0);
  } finally {
    await client.close();
  }
});

test("raw lines: ids of every kind, notifications, bad lines and unknown methods", async () => {
  const { status, lines } = await transcript(
    [
      "",
      "   ",
      "{not json",
      '[{"jsonrpc":"2.0","id":1,"method":"ping"}]',
      '{"jsonrpc":"2.0","method":"notifications/initialized"}',
      '{"jsonrpc":"2.0","method":"tools/call","params":{"name":"close","arguments":{"tab":1}}}',
      '{"jsonrpc":"2.0","id":null,"method":"ping"}',
      '{"jsonrpc":"2.0","id":"s-1","method":"ping"}',
      '{"jsonrpc":"2.0","id":7,"method":"resources/list"}',
      '{"jsonrpc":"2.0","id":8,"method":"initialize","params":{"clientInfo":{"name":"Claude Code"}}}',
    ],
    { env, cwd: folder },
  );
  assert.equal(status, 0);
  const replies = lines.map((l) => JSON.parse(l));
  assert.deepEqual(replies.slice(0, 3), [
    { jsonrpc: "2.0", id: null, result: {} },
    { jsonrpc: "2.0", id: "s-1", result: {} },
    { jsonrpc: "2.0", id: 7, error: { code: -32601, message: "Method not found: resources/list" } },
  ]);
  assert.equal(lines[2].includes("resources\\/list"), true, "slashes are escaped on the wire");
  assert.equal(replies[3].result.protocolVersion, "2025-06-18");
  assert.equal(replies.length, 4);
});

test("run modes: only an exact first word picks a command; end of input ends the server", async () => {
  for (const args of [["Setup"], ["--version"], ["serve", "setup"], []]) {
    const { status, stdout } = await transcript([], { env, cwd: folder, args });
    assert.equal(status, 0, args.join(" "));
    assert.equal(stdout, "", args.join(" "));
  }
});
