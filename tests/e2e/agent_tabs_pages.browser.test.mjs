// What the host puts on agent pages: captions drawn from their mark-up, out of the page's
// outline and text, and the passkey watcher that hands a tab to the Owner.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import crypto from "node:crypto";
import net from "node:net";
import { startHost, startPages, command, eventually } from "./lib/host.mjs";
import { connect, text } from "./lib/mcp.mjs";

let host;
let pages;
let devtools;
let keepsScripts = true;

// A bare DevTools client over a WebSocket (Node 20 has no WebSocket of its own).
async function devtoolsClient(address) {
  const url = new URL(address);
  const socket = net.connect(Number(url.port), url.hostname);
  await new Promise((resolve, reject) => { socket.once("connect", resolve); socket.once("error", reject); });
  socket.write(`GET ${url.pathname} HTTP/1.1\r\nHost: ${url.host}\r\nUpgrade: websocket\r\n` +
    `Connection: Upgrade\r\nSec-WebSocket-Key: ${crypto.randomBytes(16).toString("base64")}\r\n` +
    "Sec-WebSocket-Version: 13\r\n\r\n");
  let buffer = Buffer.alloc(0);
  let upgraded = false;
  let pieces = [];
  const waiting = new Map();
  let nextId = 1;
  socket.on("data", (chunk) => {
    buffer = Buffer.concat([buffer, chunk]);
    if (!upgraded) {
      const end = buffer.indexOf("\r\n\r\n");
      if (end < 0) return;
      upgraded = true;
      buffer = buffer.subarray(end + 4);
    }
    for (;;) {
      if (buffer.length < 2) return;
      let length = buffer[1] & 0x7f;
      let offset = 2;
      if (length === 126) { if (buffer.length < 4) return; length = buffer.readUInt16BE(2); offset = 4; }
      else if (length === 127) { if (buffer.length < 10) return; length = Number(buffer.readBigUInt64BE(2)); offset = 10; }
      if (buffer.length < offset + length) return;
      pieces.push(buffer.subarray(offset, offset + length));
      const fin = (buffer[0] & 0x80) !== 0;
      buffer = buffer.subarray(offset + length);
      if (!fin) continue;
      const message = JSON.parse(Buffer.concat(pieces).toString("utf8"));
      pieces = [];
      waiting.get(message.id)?.(message);
      waiting.delete(message.id);
    }
  });
  const send = (text) => {
    const payload = Buffer.from(text);
    const mask = crypto.randomBytes(4);
    let header;
    if (payload.length < 126) header = Buffer.from([0x81, 0x80 | payload.length]);
    else if (payload.length < 65536) header = Buffer.from([0x81, 0x80 | 126, payload.length >> 8, payload.length & 0xff]);
    else { header = Buffer.alloc(10); header[0] = 0x81; header[1] = 0x80 | 127; header.writeBigUInt64BE(BigInt(payload.length), 2); }
    for (let i = 0; i < payload.length; i++) payload[i] ^= mask[i % 4];
    socket.write(Buffer.concat([header, mask, payload]));
  };
  return {
    call(method, params = {}, sessionId) {
      const id = nextId++;
      send(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }));
      return new Promise((resolve, reject) => waiting.set(id, (message) =>
        message.error ? reject(new Error(`${method}: ${message.error.message}`)) : resolve(message.result)));
    },
    close: () => socket.destroy(),
  };
}

async function attach(targetId) {
  const { sessionId } = await devtools.call("Target.attachToTarget", { targetId, flatten: true });
  return {
    call: (method, params) => devtools.call(method, params, sessionId),
    async evaluate(expression) {
      const { result, exceptionDetails } = await devtools.call("Runtime.evaluate",
        { expression, awaitPromise: true, returnByValue: true }, sessionId);
      if (exceptionDetails) throw new Error(exceptionDetails.text);
      return result.value;
    },
  };
}

// A new tab is at about:blank, already "complete", until its own address commits; a call
// that meets the commit may fail.
async function loaded(page, url) {
  await eventually(async () => {
    try {
      return (await page.evaluate("document.readyState + ' ' + location.href")) === `complete ${url}`;
    } catch {
      return false;
    }
  }, { what: `load of ${url}` });
}

const tabOf = async (id) => (await command(host.socket, ["agent", "tabs"])).tabs.find((tab) => tab.id === id);

before(async () => {
  pages = await startPages();
  host = await startHost();
  const { ws } = await command(host.socket, ["agent", "endpoint"]);
  devtools = await devtoolsClient(ws);
  // A browser that keeps no page scripts says so once its first tab opens.
  const probe = await command(host.socket, ["agent", "open", "--agent", "probe", "about:blank"]);
  await command(host.socket, ["agent", "close", String(probe.id)]);
  keepsScripts = !host.stderr.some((line) => line.includes("the browser keeps no page scripts"));
});

after(async () => {
  devtools?.close();
  await host?.stop();
  await pages?.close();
});

// The caption's element in a pierced document, as tag names and texts.
function captionOf(root) {
  const find = (node) => {
    if (node.nodeName === "VESK-CAPTION") return node;
    for (const child of [...(node.children ?? []), ...(node.shadowRoots ?? [])]) {
      const found = find(child);
      if (found) return found;
    }
    return null;
  };
  const shape = (node) => node.nodeType === 3 ? node.nodeValue
    : { [node.nodeName.toLowerCase()]: (node.children ?? []).map(shape) };
  const caption = find(root);
  if (!caption) return null;
  return { hidden: caption.attributes.includes("aria-hidden"), note: caption.shadowRoots.map((r) => r.shadowRootType + ":" + JSON.stringify(r.children.map(shape))) };
}

test("a caption is drawn from its mark-up and stays out of the outline and the text", async (t) => {
  if (!keepsScripts) return t.skip("this browser keeps no page scripts");
  const agent = await connect({ env: { ...host.env, VESK_AGENT: "ada@captions" } });
  const call = async (name, args) => text(await agent.callTool({ name, arguments: args }));
  try {
    await call("open", { url: pages.url("/index.html") });
    const id = (await command(host.socket, ["agent", "tabs"])).tabs.find((tab) => tab.agent === "ada@captions").id;
    const before = await call("snapshot", {});
    await call("caption", { text: "Press **Allow**\\nthen `Save` <img src=x onerror=alert(1)>" });
    const tab = await tabOf(id);
    const page = await attach(tab.targetId);
    const { root } = await page.call("DOM.getDocument", { depth: -1, pierce: true });
    assert.deepEqual(captionOf(root), {
      hidden: true,
      note: ['closed:[{"div":["Press ",{"b":["Allow"]},{"br":[]},"then ",{"code":["Save"]},' +
        '" <img src=x onerror=alert(1)>"]}]'],
    });
    assert.equal(await page.evaluate("document.body.innerText.includes('Allow')"), false);
    assert.equal(await page.evaluate("document.images.length"), 0);
    assert.equal(await call("snapshot", {}), before);
  } finally {
    await agent.close();
  }
});

test("a passkey request hands the tab to the Owner, held back until he can see it", async (t) => {
  if (!keepsScripts) return t.skip("this browser keeps no page scripts");
  const address = pages.url("/agent_tabs/passkey.html").replace("127.0.0.1", "localhost");
  const open = () => command(host.socket, ["agent", "open", "--agent", "ada@passkey", address]);
  const first = await open();
  const other = await open();
  const page = await attach(first.targetId);
  await loaded(page, address);
  await page.call("WebAuthn.enable", {});
  await page.call("WebAuthn.addVirtualAuthenticator", { options: {
    protocol: "ctap2", transport: "internal", hasResidentKey: true, hasUserVerification: true,
    isUserVerified: true, automaticPresenceSimulation: true,
  } });
  assert.equal(await page.evaluate("typeof __veskAgentPasskey"), "undefined");

  // An autofill suggestion is not a request.
  assert.equal(await page.evaluate("autofill()"), true);
  await new Promise((resolve) => setTimeout(resolve, 1000));
  assert.equal((await tabOf(first.id)).needs, undefined);

  const made = await page.evaluate("register()");
  assert.equal(made.outcome, "ok");
  assert.ok(made.ms >= 600, `held back ${made.ms} ms`);
  const handed = await tabOf(first.id);
  assert.equal(handed.needs, "passkey");
  assert.equal(handed.caption,
    "**localhost** asked for a **passkey**. Use it here, or press **Cancel** to skip it.");
  await host.waitForStderr(new RegExp(`handoff: Tab ${first.id} \\(ada@passkey\\): passkey`));

  // A page can't name another site to the Owner.
  const second = await attach(other.targetId);
  await loaded(second, address);
  await second.evaluate("signIn('bank.example').then(() => {}), true");
  await eventually(async () => (await tabOf(other.id)).needs === "passkey", { what: "hand-off" });
  assert.equal((await tabOf(other.id)).caption,
    "**localhost** asked for a **passkey**. Use it here, or press **Cancel** to skip it.");
});
