// The agents' DevTools endpoint of vesk-host, spoken to with raw WebSocket clients: per-agent
// addresses, each agent seeing only its own tabs, and Chromium itself listening nowhere.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import { once } from "node:events";
import WebSocket from "ws";
import { startHost, startPages, command, eventually } from "./lib/host.mjs";
import { devtools } from "./lib/devtools.mjs";

let host;
let pages;

before(async () => {
  pages = await startPages();
  host = await startHost();
});

after(async () => {
  await host?.stop();
  await pages?.close();
});

async function endpoint(agent) {
  return command(host.socket, agent ? ["agent", "endpoint", "--agent", agent] : ["agent", "endpoint"]);
}

async function openTab(agent, path) {
  const opened = await command(host.socket, ["agent", "open", "--agent", agent, pages.url(path)]);
  assert.equal(typeof opened.targetId, "string", JSON.stringify(opened));
  return opened;
}

/// A raw HTTP GET with exactly the headers given (fetch would add its own).
function rawGet(url, headers) {
  const { hostname, port, pathname } = new URL(url);
  return new Promise((resolve, reject) => {
    const request = http.request({ hostname, port, path: pathname, headers, setHost: false }, (response) => {
      let body = "";
      response.on("data", (chunk) => (body += chunk));
      response.on("end", () => resolve({ status: response.statusCode, body }));
    });
    request.on("error", reject);
    request.end();
  });
}

// Sockets in LISTEN state owned by any process of the browser's process group.
function listeningSockets(groupLeader) {
  const listening = new Set();
  for (const table of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    for (const line of fs.readFileSync(table, "utf8").split("\n").slice(1)) {
      const fields = line.trim().split(/\s+/);
      if (fields[3] === "0A") listening.add(fields[9]);
    }
  }
  const found = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
    } catch {
      continue;
    }
    const group = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[2]);
    if (group !== groupLeader) continue;
    let fds = [];
    try {
      fds = fs.readdirSync(`/proc/${entry}/fd`);
    } catch {
      continue;
    }
    for (const fd of fds) {
      let target = "";
      try {
        target = fs.readlinkSync(`/proc/${entry}/fd/${fd}`);
      } catch {
        continue;
      }
      const inode = target.match(/^socket:\[(\d+)\]$/)?.[1];
      if (inode && listening.has(inode)) found.push(`${entry}:${fd}`);
    }
  }
  return found;
}

test("Chromium listens on no TCP port and writes no DevToolsActivePort", async () => {
  const pid = host.chromiumPid();
  // The browser is up and driven: the gateway answers over its pipe.
  const { ws } = await endpoint();
  const client = await devtools(ws);
  try {
    assert.ok((await client.send("Browser.getVersion")).result.product);
  } finally {
    await client.close();
  }
  assert.deepEqual(listeningSockets(pid), []);
  assert.equal(fs.existsSync(`${host.folder}/chromium/DevToolsActivePort`), false);
});

test("refuses web pages (403) and unknown tokens or routes (404)", async () => {
  const ada = await endpoint("ada@gw");
  const { port } = new URL(ada.http);
  const good = { Host: `127.0.0.1:${port}` };
  const cases = [
    ["version", `${ada.http}/json/version`, good, 200],
    ["version with a trailing slash", `${ada.http}/json/version/`, good, 200],
    ["localhost", `${ada.http}/json/version`, { Host: `localhost:${port}` }, 200],
    ["an Origin", `${ada.http}/json/version`, { ...good, Origin: "http://127.0.0.1" }, 403],
    ["a foreign Host", `${ada.http}/json/version`, { Host: `evil.example:${port}` }, 403],
    ["another port in Host", `${ada.http}/json/version`, { Host: "127.0.0.1:1" }, 403],
    ["no token", `http://127.0.0.1:${port}/json/version`, good, 404],
    ["a made-up token", `http://127.0.0.1:${port}/${"0".repeat(32)}/json/version`, good, 404],
    ["an unknown route", `${ada.http}/json/protocol`, good, 404],
  ];
  for (const [name, url, headers, status] of cases) {
    assert.equal((await rawGet(url, headers)).status, status, name);
  }
  const version = JSON.parse((await rawGet(`${ada.http}/json/version`, good)).body);
  assert.equal(version.webSocketDebuggerUrl, ada.ws);
  // A WebSocket with an Origin is refused too.
  const refused = new WebSocket(ada.ws, { origin: "http://example.com" });
  refused.on("error", () => {});
  const status = await new Promise((resolve) =>
    refused.once("unexpected-response", (request, response) => {
      response.resume();
      request.destroy();
      resolve(response.statusCode);
    }));
  assert.equal(status, 403);
});

test("each agent sees and reaches only its own tabs", async () => {
  const adaTab = await openTab("ada@gw", "/index.html");
  const bobTab = await openTab("bob@gw", "/index.html");
  const ada = await devtools((await endpoint("ada@gw")).ws);
  const bob = await devtools((await endpoint("bob@gw")).ws);
  const unnamed = await devtools((await endpoint()).ws);
  try {
    const ids = async (client) =>
      (await client.send("Target.getTargets")).result.targetInfos.map((t) => t.targetId);
    assert.ok((await ids(ada)).includes(adaTab.targetId));
    assert.ok(!(await ids(ada)).includes(bobTab.targetId));
    assert.ok(!(await ids(bob)).includes(adaTab.targetId));
    const everyone = await ids(unnamed);
    assert.ok(everyone.includes(adaTab.targetId) && everyone.includes(bobTab.targetId));

    const notFound = { code: -32602, message: "No target with given id found" };
    const stolen = await bob.send("Target.attachToTarget", { targetId: adaTab.targetId, flatten: true });
    assert.deepEqual(stolen.error, notFound);

    const attached = await ada.send("Target.attachToTarget", { targetId: adaTab.targetId, flatten: true });
    const session = attached.result.sessionId;
    assert.equal(typeof session, "string");
    const evaluated = await ada.send("Runtime.evaluate", { expression: "6 * 7", returnByValue: true }, session);
    assert.equal(evaluated.result.result.value, 42);
    assert.equal(evaluated.sessionId, session);
    // From its own page session, the other's page is as absent as from the browser session.
    const closing = await ada.send("Target.closeTarget", { targetId: bobTab.targetId }, session);
    assert.deepEqual(closing.error, notFound);
    assert.equal(closing.sessionId, session);

    // Another connection's session, or a made-up one, is unknown.
    const guessed = await bob.send("Runtime.evaluate", { expression: "1" }, session);
    assert.deepEqual(guessed.error, { code: -32001, message: "Session with given id not found." });
    assert.equal(guessed.sessionId, session);

    // Closing the browser is answered and does nothing.
    assert.deepEqual((await bob.send("Browser.close")).result, {});
    assert.ok((await bob.send("Browser.getVersion")).result.product);

    // A new page becomes an agent tab of the connection's agent.
    const created = await bob.send("Target.createTarget", { url: pages.url("/index.html") });
    const tabs = await command(host.socket, ["agent", "tabs"]);
    assert.ok(tabs.tabs.some((t) => t.targetId === created.result.targetId && t.agent === "bob@gw"),
      JSON.stringify(tabs));
    assert.equal((await bob.send("Target.createTarget", { url: "about:blank", browserContextId: "x" })).error.message,
      "Vesk opens agent pages only in the Owner's profile; use the default context");
    assert.equal((await bob.send("Target.exposeDevToolsProtocol", { targetId: created.result.targetId })).error.message,
      "Vesk doesn't give pages a DevTools channel; send DevTools requests over this connection");

    // json/list lists only the agent's pages.
    const listed = await fetch(`${(await endpoint("bob@gw")).http}/json/list`).then((r) => r.json());
    assert.ok(listed.some((t) => t.id === bobTab.targetId));
    assert.ok(!listed.some((t) => t.id === adaTab.targetId));
  } finally {
    await Promise.all([ada.close(), bob.close(), unnamed.close()]);
  }
});

test("one agent's paused auto-attach does not stall another agent's new tab", async () => {
  const ada = await devtools((await endpoint("ada@stall")).ws);
  const bob = await devtools((await endpoint("bob@stall")).ws);
  try {
    const paused = await ada.send("Target.setAutoAttach",
      { autoAttach: true, waitForDebuggerOnStart: true, flatten: true });
    assert.deepEqual(paused.result, {});
    const created = await bob.send("Target.createTarget", { url: pages.url("/index.html") });
    const targetId = created.result.targetId;
    const attached = await bob.send("Target.attachToTarget", { targetId, flatten: true });
    const session = attached.result.sessionId;
    const title = await eventually(async () => {
      const reply = await bob.send("Runtime.evaluate", { expression: "document.title", returnByValue: true }, session);
      return reply.result?.result?.value === "Fixture home" && reply.result.result.value;
    }, { what: "bob's page loaded" });
    assert.equal(title, "Fixture home");
    // Ada was never told of bob's tab.
    assert.ok(!ada.events.some((e) => e.params?.targetInfo?.targetId === targetId));
  } finally {
    await Promise.all([ada.close(), bob.close()]);
  }
});

test("a reply right behind an event is not held back by the socket", async () => {
  const { targetId } = await openTab("quick", "/index.html");
  const cdp = await devtools((await endpoint("quick")).ws);
  try {
    const { result } = await cdp.send("Target.attachToTarget", { targetId, flatten: true });
    const session = result.sessionId;
    await cdp.send("Runtime.enable", {}, session);
    // Each call's console event goes out just before its reply. With Nagle's algorithm on
    // the gateway's socket, every such reply waited for the event's delayed ACK (40 ms).
    // Calls without an event, taken in turn with them, are the same run's yardstick.
    const times = [];
    const plain = [];
    for (let i = 0; i < 20; i++) {
      for (const [expression, into] of [[`console.log(${i})`, times], [`${i}`, plain]]) {
        const started = performance.now();
        const reply = await cdp.send("Runtime.evaluate", { expression }, session);
        assert.ok(reply.result, JSON.stringify(reply));
        into.push(performance.now() - started);
      }
    }
    assert.ok(cdp.events.some((event) => event.method === "Runtime.consoleAPICalled"));
    // The fastest calls, so that a loaded machine's slow ones don't matter.
    const fastest = Math.min(...times);
    const yardstick = Math.min(...plain);
    assert.ok(fastest < yardstick + 25,
      `fastest call with an event took ${fastest.toFixed(1)} ms, without ${yardstick.toFixed(1)} ms`);
  } finally {
    await cdp.close();
  }
});

test("commands are read for the targets they name whatever their shape or spelling", async () => {
  const mine = await openTab("cat@gw", "/index.html");
  const theirs = await openTab("dan@gw", "/index.html");
  // Texts sent as written: JSON.stringify would never escape a plain letter.
  const cdp = await devtools((await endpoint("cat@gw")).ws);
  try {
    const notFound = { code: -32602, message: "No target with given id found" };
    for (const [id, key] of [[1, "targetId"], [2, "target\\u0049d"], [3, "\\u0074argetId"]]) {
      const reply = await cdp.sendText(id, `{"id":${id},"method":"Browser.getWindowForTarget","params":{"${key}":"${theirs.targetId}"}}`);
      assert.deepEqual(reply.error, notFound, key);
    }
    const own = await cdp.sendText(4, `{"method":"Browser.getWindowForTarget","params":{"targetId":"${mine.targetId}"},"id":4}`);
    assert.equal(typeof own.result?.windowId, "number", JSON.stringify(own));

    // Puppeteer's order, id after the params, on a page session: the reply keeps the client's id
    // and session; a session of no one's is unknown.
    const attached = await cdp.sendText(5, `{"id":5,"method":"Target.attachToTarget","params":{"targetId":"${mine.targetId}","flatten":true}}`);
    const session = attached.result.sessionId;
    const evaluated = await cdp.sendText(6, `{"method":"Runtime.evaluate","params":{"expression":"6 * 7","returnByValue":true},"id":6,"sessionId":"${session}"}`);
    assert.equal(evaluated.result.result.value, 42);
    assert.equal(evaluated.sessionId, session);
    const guessed = await cdp.sendText(7, `{"method":"Runtime.evaluate","params":{"expression":"1"},"id":7,"sessionId":"ABC123"}`);
    assert.deepEqual(guessed.error, { code: -32001, message: "Session with given id not found." });
    // A second sessionId can't steer the command past the one the gateway checks.
    const doubled = await cdp.sendText(8, `{"id":8,"method":"Runtime.evaluate","params":{"expression":"1"},"sessionId":"ABC123","sessionId":"${session}"}`);
    assert.ok(doubled.error || doubled.sessionId === session, JSON.stringify(doubled));
  } finally {
    await cdp.close();
  }
});

test("a command sent along with the upgrade request is answered", async () => {
  const url = new URL((await endpoint("eager@gw")).ws);
  const payload = Buffer.from(JSON.stringify({ id: 1, method: "Browser.getVersion" }));
  const mask = Buffer.from([1, 2, 3, 4]);
  const frame = Buffer.concat([Buffer.from([0x81, 0x80 | payload.length]), mask, payload.map((b, i) => b ^ mask[i % 4])]);
  const head = `GET ${url.pathname} HTTP/1.1\r\nHost: ${url.host}\r\nUpgrade: websocket\r\n` +
    "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  const socket = net.connect(Number(url.port), url.hostname);
  try {
    await once(socket, "connect");
    // One write: the frame reaches the gateway in the same read as the head.
    socket.write(Buffer.concat([Buffer.from(head), frame]));
    let received = Buffer.alloc(0);
    const reply = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no reply: ${received.toString("latin1").slice(0, 300)}`)), 10000);
      socket.on("data", (chunk) => {
        received = Buffer.concat([received, chunk]);
        const end = received.indexOf("\r\n\r\n");
        if (end < 0) return;
        const frames = received.subarray(end + 4);
        if (frames.length < 2) return;
        let length = frames[1] & 0x7f;
        let at = 2;
        if (length === 126) {
          if (frames.length < 4) return;
          length = frames.readUInt16BE(2);
          at = 4;
        }
        if (frames.length < at + length) return;
        clearTimeout(timer);
        resolve(JSON.parse(frames.subarray(at, at + length).toString()));
      });
    });
    assert.equal(reply.id, 1);
    assert.ok(reply.result?.product, JSON.stringify(reply));
  } finally {
    socket.destroy();
  }
});
