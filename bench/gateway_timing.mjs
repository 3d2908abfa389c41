// Timed run of the agents' DevTools endpoint: 1,000 Runtime.evaluate calls on an agent tab
// through vesk-host's gateway, each in turn with the same on a Chromium of its own spoken to
// directly on its DevTools port (Chromium's own cost and the WebSocket's); a 33 MB reply
// both ways, with the host's memory growth; and a click on the sign-in page by a read-only
// agent (screened) against a writable one. Prints the medians and 90th percentiles, and the
// machine's load.
// Run: VESK_BIN=build/release/bin node bench/gateway_timing.mjs
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { spawn } from "node:child_process";
import { performance } from "node:perf_hooks";
import { createRequire } from "node:module";
import { startHost, startPages, command, eventually } from "../tests/e2e/lib/host.mjs";

// `ws` is installed with the end-to-end tests.
const require = createRequire(new URL("../tests/e2e/package.json", import.meta.url));
const WebSocket = require("ws");

const calls = Number(process.argv[2] ?? 1000);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p90 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.9)];
const ms = (x) => `${x.toFixed(3)} ms`;

async function client(url) {
  const socket = new WebSocket(url, { perMessageDeflate: false, maxPayload: 256 << 20 });
  await new Promise((resolve, reject) => {
    socket.once("open", resolve);
    socket.once("error", reject);
  });
  let nextId = 1;
  const waiting = new Map();
  socket.on("message", (data) => {
    const message = JSON.parse(data.toString());
    if (waiting.has(message.id)) {
      waiting.get(message.id)(message);
      waiting.delete(message.id);
    }
  });
  return {
    send(method, params = {}, sessionId) {
      const id = nextId++;
      socket.send(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }));
      return new Promise((resolve) => waiting.set(id, resolve));
    },
    close: () => socket.close(),
  };
}

// A 33 MB string, built once in the page, read back whole `rounds` times.
async function timeLarge(cdp, targetId, rounds = 5) {
  const { result } = await cdp.send("Target.attachToTarget", { targetId, flatten: true });
  const session = result.sessionId;
  await cdp.send("Runtime.evaluate", { expression: "globalThis.big = 'x'.repeat(33e6); 0" }, session);
  const times = [];
  for (let i = 0; i <= rounds; i++) {
    const started = performance.now();
    const reply = await cdp.send("Runtime.evaluate", { expression: "big", returnByValue: true }, session);
    if (reply.result?.result?.value?.length !== 33e6) throw new Error("no 33 MB value");
    if (i > 0) times.push(performance.now() - started);
  }
  return times;
}

// Resident and peak memory of a process, in MB.
function memory(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
  const kb = (name) => Number(status.match(new RegExp(`${name}:\\s+(\\d+)`))[1]);
  return { rss: kb("VmRSS") / 1024, peak: kb("VmHWM") / 1024 };
}

// Mouse presses and releases on the search box of the sign-in page.
async function timeClicks(cdp, targetId, clicks = 40) {
  const { result } = await cdp.send("Target.attachToTarget", { targetId, flatten: true });
  const session = result.sessionId;
  let box;
  await eventually(async () => {
    const reply = await cdp.send("Runtime.evaluate", { returnByValue: true, expression:
      "(() => { const e = document.querySelector('[type=search]'); if (!e) return null; " +
      "const r = e.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()" }, session);
    box = reply.result?.result?.value;
    return box;
  }, { what: "the search box" });
  const times = [];
  for (let i = 0; i < clicks + 5; i++) {
    const started = performance.now();
    for (const type of ["mousePressed", "mouseReleased"]) {
      const reply = await cdp.send("Input.dispatchMouseEvent", { type, x: box.x, y: box.y, button: "left", clickCount: 1 }, session);
      if (reply.error) throw new Error(`${type}: ${JSON.stringify(reply.error)}`);
    }
    if (i >= 5) times.push(performance.now() - started);
  }
  return times;
}

async function attach(cdp, targetId) {
  const { result } = await cdp.send("Target.attachToTarget", { targetId, flatten: true });
  return result.sessionId;
}

// One call through each in turn, so that the machine's load falls on both alike.
async function timeEvaluate(gateway, gatewayTarget, direct, directTarget) {
  const sides = [[gateway, await attach(gateway, gatewayTarget)], [direct, await attach(direct, directTarget)]];
  const times = [[], []];
  for (let i = 0; i < calls + 20; i++) {
    for (const [side, [cdp, session]] of sides.entries()) {
      const started = performance.now();
      const reply = await cdp.send("Runtime.evaluate", { expression: `${i} + 1`, returnByValue: true }, session);
      if (reply.result?.result?.value !== i + 1) throw new Error(JSON.stringify(reply));
      if (i >= 20) times[side].push(performance.now() - started);
    }
  }
  return times;
}

const pages = await startPages();
const host = await startHost({ args: ["--read-only-agent", "reader"] });
const profile = fs.mkdtempSync(path.join(os.tmpdir(), "vesk-gateway-bench-"));
let own;
try {
  own = spawn("/usr/bin/chromium", ["--headless", "--disable-gpu", "--no-first-run",
    "--disable-background-networking", "--remote-debugging-port=0", `--user-data-dir=${profile}`,
    ...(process.getuid() === 0 ? ["--no-sandbox"] : []), "about:blank"], { stdio: "ignore", detached: true });
  const [port, browserPath] = await eventually(() => {
    try {
      const lines = fs.readFileSync(`${profile}/DevToolsActivePort`, "utf8").split("\n");
      return lines.length >= 2 && lines[1] ? lines : null;
    } catch {
      return null;
    }
  }, { what: "DevToolsActivePort" });
  const direct = await client(`ws://127.0.0.1:${port}${browserPath}`);
  const created = await direct.send("Target.createTarget", { url: pages.url("/index.html") });

  const { targetId } = await command(host.socket, ["agent", "open", "--agent", "bench", pages.url("/index.html")]);
  const { ws } = await command(host.socket, ["agent", "endpoint", "--agent", "bench"]);
  const gateway = await client(ws);
  const [through, straight] = await timeEvaluate(gateway, targetId, direct, created.result.targetId);
  const before = memory(host.child.pid);
  const largeThrough = await timeLarge(gateway, targetId);
  const after = memory(host.child.pid);
  gateway.close();
  const largeStraight = await timeLarge(direct, created.result.targetId);
  direct.close();

  const signIn = pages.url("/read_only/account.html");
  const clicks = {};
  for (const agent of ["bench", "reader"]) {
    const opened = await command(host.socket, ["agent", "open", "--agent", agent, signIn]);
    const endpoint = await command(host.socket, ["agent", "endpoint", "--agent", agent]);
    const cdp = await client(endpoint.ws);
    clicks[agent] = await timeClicks(cdp, opened.targetId);
    cdp.close();
  }

  console.log(`load average ${os.loadavg().map((x) => x.toFixed(2)).join(" ")} on ${os.cpus().length} cores`);
  console.log(`Runtime.evaluate x${calls} through the gateway: median ${ms(median(through))}, p90 ${ms(p90(through))}`);
  console.log(`Runtime.evaluate x${calls} on Chromium's own port:  median ${ms(median(straight))}, p90 ${ms(p90(straight))}`);
  console.log(`added by the gateway: median ${ms(median(through) - median(straight))}`);
  console.log(`33 MB reply x${largeThrough.length} through the gateway: median ${ms(median(largeThrough))}`);
  console.log(`33 MB reply x${largeStraight.length} on Chromium's own port:  median ${ms(median(largeStraight))}` +
    ` (gateway ${((median(largeThrough) / median(largeStraight) - 1) * 100).toFixed(1)}%)`);
  console.log(`host memory: ${before.rss.toFixed(0)} MB resident before, peak ${after.peak.toFixed(0)} MB ` +
    `(peak before ${before.peak.toFixed(0)} MB): growth ${(after.peak - before.rss).toFixed(0)} MB for a 33 MB message`);
  console.log(`click (press + release) x${clicks.bench.length}, writable agent: median ${ms(median(clicks.bench))}, p90 ${ms(p90(clicks.bench))}`);
  console.log(`click (press + release) x${clicks.reader.length}, read-only agent: median ${ms(median(clicks.reader))}, p90 ${ms(p90(clicks.reader))}`);
  console.log(`added by screening: median ${ms(median(clicks.reader) - median(clicks.bench))}`);
} finally {
  if (own) {
    try { process.kill(-own.pid, "SIGKILL"); } catch {}
  }
  await host.stop();
  await pages.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
