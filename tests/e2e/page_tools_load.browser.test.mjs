// Pages that have really loaded, on a machine whose cores are all busy: `open` and a click on
// a link must answer with the page they led to, never with the about:blank or the page before
// it. Both pages are served 300 ms late, so a navigation commits well after any short pause.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import os from "node:os";
import { startHost, startPages } from "./lib/host.mjs";
import { connect, text, ok } from "./lib/mcp.mjs";

const rounds = 20;

let host;
let pages;
let client;
const burners = [];

before(async () => {
  pages = await startPages();
  host = await startHost();
  client = await connect({ env: { ...host.env, VESK_AGENT: "ada@page-loads" } });
});

after(async () => {
  for (const burner of burners) burner.kill("SIGKILL");
  await client?.close().catch(() => {});
  await host?.stop();
  await pages?.close();
});

async function call(tool, args = {}) {
  const result = await client.callTool({ name: tool, arguments: args });
  return { text: text(result), isError: Boolean(result.isError) };
}

/// Keeps every core busy for at most `ms`, in child processes that end by themselves.
function burnCores(ms) {
  const script = `const end = Date.now() + ${ms}; while (Date.now() < end) {}`;
  for (let i = 0; i < os.availableParallelism(); i++) {
    burners.push(spawn(process.execPath, ["-e", script], { stdio: "ignore" }));
  }
}

function ref(outline, pattern) {
  const line = outline.split("\n").find((l) => pattern.test(l));
  assert.ok(line, `no line like ${pattern} in:\n${outline}`);
  return line.match(/\[ref=(e\d+)\]/)[1];
}

test(`open and a link's click answer with the page they led to, ${rounds} times under load`, async () => {
  const first = pages.url("/slow/300/page_tools/load_a.html");
  const second = pages.url("/slow/300/page_tools/load_b.html");
  burnCores(90000);
  for (let round = 1; round <= rounds; round++) {
    const opened = ok(await call("open", { url: first }));
    const tab = Number(opened.match(/^Opened Tab (\d+)\b/)[1]);
    assert.equal(opened, `Opened Tab ${tab}: Load A · ${first}. Read it with \`snapshot\`.`,
      `round ${round}`);
    assert.equal(ok(await call("evaluate", { expression: "document.title" })), "Load A");

    const outline = ok(await call("snapshot"));
    // A click that starts no navigation answers with the page it is on.
    assert.equal(ok(await call("click", { ref: ref(outline, /button "Stay here"/) })),
      `Clicked. Tab ${tab}: Load A, clicked · ${first}`, `round ${round}`);
    assert.equal(ok(await call("click", { ref: ref(outline, /link "To the second page"/) })),
      `Clicked. Tab ${tab}: Load B · ${second}`, `round ${round}`);
    assert.equal(ok(await call("evaluate", { expression: "document.title" })), "Load B");
    ok(await call("close", { tab }));
  }
});
