// Starts vesk-mcp as an agent app would and connects the MCP SDK's client to it.
import assert from "node:assert/strict";
import path from "node:path";
import { spawn } from "node:child_process";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

export const binDir = process.env.VESK_BIN ?? path.resolve("../../build/debug/bin");
export const vesk = path.join(binDir, "vesk-mcp");

/// A connected SDK client; `env` is added to this process's environment.
export async function connect({ env = {}, cwd, name = "e2e-client", args = [] } = {}) {
  const transport = new StdioClientTransport({
    command: vesk,
    args,
    cwd,
    env: { ...process.env, ...env },
    stderr: "inherit",
  });
  const client = new Client({ name, version: "1.0" });
  await client.connect(transport);
  return client;
}

/// The text of a tool result (its last content item).
export function text(result) {
  return result.content[result.content.length - 1].text;
}

/// Runs vesk-mcp with `lines` on standard input; resolves with its output lines and status.
export function transcript(lines, { env = {}, cwd, args = [] } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(vesk, args, { cwd, env: { ...process.env, ...env } });
    let out = "";
    let err = "";
    child.stdout.on("data", (d) => (out += d));
    child.stderr.on("data", (d) => (err += d));
    child.on("error", reject);
    child.on("close", (status) =>
      resolve({ status, stdout: out, stderr: err, lines: out.split("\n").filter((l) => l !== "") }));
    child.stdin.end(lines.map((l) => l + "\n").join(""));
  });
}

/// The text of a reply that must have succeeded.
export const ok = (reply) => {
  assert.equal(reply.isError, false, reply.text);
  return reply.text;
};

/// The text of a reply that must have failed.
export const failed = (reply) => {
  assert.equal(reply.isError, true, reply.text);
  return reply.text;
};
