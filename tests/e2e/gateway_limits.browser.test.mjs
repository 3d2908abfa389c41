// What one client can make the host hold: a client that stops reading is closed (1008) while
// the host's memory stays bounded and another client goes on; messages nest as deep as
// Chromium's own parser takes, and past that an answer comes at once.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import WebSocket from "ws";
import { startHost, startPages, command } from "./lib/host.mjs";
import { devtools } from "./lib/devtools.mjs";

let host;
let pages;

before(async () => {
  pages = await startPages();
  host = await startHost({ args: ["--read-only-agent", "deep-reader"] });
});

after(async () => {
  await host?.stop();
  await pages?.close();
});

async function endpoint(agent) {
  return command(host.socket, ["agent", "endpoint", "--agent", agent]);
}

// The agent's page and a session on it.
async function openPage(agent) {
  const opened = await command(host.socket, ["agent", "open", "--agent", agent, pages.url("/")]);
  assert.equal(typeof opened.targetId, "string", JSON.stringify(opened));
  return opened.targetId;
}

async function pageSession(agent) {
  const targetId = await openPage(agent);
  const client = await devtools((await endpoint(agent)).ws);
  const attached = await client.send("Target.attachToTarget", { targetId, flatten: true });
  assert.ok(attached.result?.sessionId, JSON.stringify(attached));
  return { client, session: attached.result.sessionId };
}

function residentBytes(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
  return Number(status.match(/VmRSS:\s+(\d+) kB/)[1]) * 1024;
}

test("a client that stops reading is closed with 1008 and the host stays bounded", async () => {
  const { client: other, session: otherSession } = await pageSession("steady");
  const targetId = await openPage("hoarder");
  const before = residentBytes(host.child.pid);

  // A raw client that sends 400 commands with 4 MB answers and reads nothing.
  const hoarder = new WebSocket((await endpoint("hoarder")).ws, { perMessageDeflate: false });
  await new Promise((resolve, reject) => {
    hoarder.once("open", resolve);
    hoarder.once("error", reject);
  });
  const closed = new Promise((resolve) => hoarder.once("close", (code) => resolve(code)));
  // Its own session first; then it reads nothing more. One listener from the start: several
  // messages can come in one read, and a listener added between them would miss the reply.
  const own = new Promise((resolve) => {
    const listen = (data) => {
      const message = JSON.parse(data.toString());
      if (message.id !== 1000) return;
      hoarder.off("message", listen);
      resolve(message);
    };
    hoarder.on("message", listen);
  });
  hoarder.send(JSON.stringify({ id: 1000, method: "Target.attachToTarget", params: { targetId, flatten: true } }));
  const session = (await own).result?.sessionId;
  assert.ok(session, "the hoarder's session");
  hoarder.pause();
  for (let id = 1; id <= 400; id++) {
    hoarder.send(
      JSON.stringify({
        id,
        method: "Runtime.evaluate",
        params: { expression: "'x'.repeat(4e6)", returnByValue: true },
        sessionId: session,
      }),
    );
  }
  await host.waitForStderr(/agent hoarder's DevTools client stopped reading .*closed it \(1008\)/, 120000);
  const peak = residentBytes(host.child.pid);
  hoarder.resume();
  assert.equal(await closed, 1008);
  // 400 answers of 4 MB are 1.6 GB; the cap keeps the host to a fraction of that.
  assert.ok(peak - before < 600 * 1024 * 1024, `grew by ${(peak - before) >> 20} MiB`);
  assert.ok(fs.readFileSync(`${host.folder}/host.log`, "utf8").includes("closed it (1008)"));

  // The other client was answered all along.
  const reply = await other.send("Runtime.evaluate", { expression: "6*7", returnByValue: true }, otherSession);
  assert.equal(reply.result?.result?.value, 42, JSON.stringify(reply));
  await other.close();
});

test("deep values and commands pass as far as Chromium takes them; past that, an answer at once", async () => {
  for (const readOnly of [false, true]) {
    const agent = readOnly ? "deep-reader" : "deep-writer";
    const { client, session } = await pageSession(agent);
    // 40 levels, past Boost.JSON's default of 32.
    const deep = await client.send(
      "Runtime.evaluate",
      // A function's own locals: a read-only agent's scripts may build values, not change the page.
      { expression: "(() => { let a = 1; for (let i = 0; i < 40; i++) a = [a]; return a; })()", returnByValue: true },
      session,
    );
    let value = deep.result?.result?.value;
    let depth = 0;
    while (Array.isArray(value)) {
      value = value[0];
      depth++;
    }
    assert.equal(depth, 40, `${agent}: ${JSON.stringify(deep).slice(0, 200)}`);

    // A command nested 33 levels is Chromium's to answer.
    const args = JSON.stringify([{ value: JSON.parse("[".repeat(29) + "]".repeat(29)) }]);
    const id33 = 1000;
    const taken = await client.sendText(
      id33,
      `{"id":${id33},"method":"Runtime.callFunctionOn","params":{"functionDeclaration":"(v) => 7",` +
        `"executionContextId":1,"arguments":${args},"returnByValue":true},"sessionId":"${session}"}`,
    );
    assert.notEqual(taken.error?.code, -32700, JSON.stringify(taken));

    // Past 301 levels: refused at once, to the command's id.
    const started = Date.now();
    const tooDeep = await client.sendText(
      1001,
      `{"id":1001,"method":"Runtime.evaluate","params":{"expression":"1","x":` +
        "[".repeat(310) + "]".repeat(310) + `},"sessionId":"${session}"}`,
    );
    assert.equal(tooDeep.error?.code, -32700, JSON.stringify(tooDeep));
    assert.match(tooDeep.error.message, /nested at most 301 levels deep/);
    assert.ok(Date.now() - started < 5000);
    await client.close();
  }
});
