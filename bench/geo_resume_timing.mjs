// Timed run of vesk-host's location: how long a new tab waits for the host to set its
// location and resume it. The host holds every new page at its start (auto-attach with
// waitForDebuggerOnStart); the bench's own DevTools client attaches to the same page without
// holding it and times the gap from the attach to the page's first execution context, with
// `geo` set (override, then resume) and off (resume only).
// Run: VESK_BIN=build/release/bin node --experimental-websocket bench/geo_resume_timing.mjs
import { performance } from "node:perf_hooks";
import { startHost, command } from "../tests/e2e/lib/host.mjs";

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p90 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.9)];
const ms = (x) => `${x.toFixed(2)} ms`;

const host = await startHost();
const { ws } = await command(host.socket, ["agent", "endpoint"]);
const socket = new WebSocket(ws);
await new Promise((resolve) => socket.addEventListener("open", resolve));
let next = 0;
const waiting = new Map();
const listeners = new Set();
socket.addEventListener("message", ({ data }) => {
  const message = JSON.parse(data);
  if (message.id && waiting.has(message.id)) {
    waiting.get(message.id)(message);
    waiting.delete(message.id);
  } else if (message.method) {
    for (const listener of listeners) listener(message);
  }
});
function send(method, params = {}, sessionId) {
  const id = ++next;
  socket.send(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }));
  return new Promise((resolve) => waiting.set(id, resolve));
}
function once(predicate) {
  return new Promise((resolve) => {
    const listener = (message) => {
      if (!predicate(message)) return;
      listeners.delete(listener);
      resolve(message);
    };
    listeners.add(listener);
  });
}

// The bench attaches to every new page too, without holding it, and enables Runtime there:
// the page's first execution context comes only once the host has resumed it.
await send("Target.setAutoAttach", { autoAttach: true, waitForDebuggerOnStart: false, flatten: true,
  filter: [{ type: "page", exclude: false }] });

async function one(i) {
  const url = `data:text/html,<title>${i}</title>`;
  const attached = once((m) => m.method === "Target.attachedToTarget" && m.params.targetInfo.url === url);
  const created = send("Target.createTarget", { url });
  const { params } = await attached;
  const attachedAt = performance.now();
  const context = once((m) => m.sessionId === params.sessionId && m.method === "Runtime.executionContextCreated");
  await send("Runtime.enable", {}, params.sessionId);
  await context;
  const ranAt = performance.now();
  const { result } = await created;
  await send("Target.closeTarget", { targetId: result.targetId });
  return ranAt - attachedAt;
}

try {
  for (const [label, words] of [["geo tokyo", ["geo", "tokyo"]], ["geo off", ["geo", "off"]]]) {
    await command(host.socket, words);
    const waits = [];
    for (let i = 0; i < 60; i++) {
      const wait = await one(`${label}-${i}`);
      if (i >= 10) waits.push(wait);
    }
    console.log(`${label}: a new tab attached until its first script context: median ` +
      `${ms(median(waits))}, p90 ${ms(p90(waits))} over ${waits.length}`);
  }
} finally {
  socket.close();
  await host.stop();
}
