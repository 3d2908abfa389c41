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
// The bench attaches to every new page too, without holding it, and enables Runtime there:
// the page's first execution context comes only once the host has resumed it.
await send("Target.setAutoAttach", { autoAttach: true, waitForDebuggerOnStart: false, flatten: true,
  filter: [{ type: "page", exclude: false }] });

// Every attach is timed from its event: the attach comes before createTarget's reply, and the
// page's address at that point may still be about:blank, so the two are matched by target id.
const attaches = new Map();
listeners.add((m) => {
  if (m.method !== "Target.attachedToTarget") return;
  const entry = { attachedAt: performance.now(), sessionId: m.params.sessionId };
  entry.ran = new Promise((resolve) => {
    const listener = (e) => {
      if (e.sessionId !== entry.sessionId || e.method !== "Runtime.executionContextCreated") return;
      listeners.delete(listener);
      resolve(performance.now());
    };
    listeners.add(listener);
  });
  send("Runtime.enable", {}, entry.sessionId);
  attaches.set(m.params.targetInfo.targetId, entry);
});

async function one(i) {
  const url = `data:text/html,<title>${i}</title>`;
  const { result } = await send("Target.createTarget", { url });
  const entry = attaches.get(result.targetId);
  if (!entry) throw new Error(`no attach seen for ${result.targetId}`);
  const ranAt = await entry.ran;
  await send("Target.closeTarget", { targetId: result.targetId });
  attaches.delete(result.targetId);
  return ranAt - entry.attachedAt;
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
