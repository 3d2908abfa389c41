// Timings of the page tools against vesk-host's Chromium (not a test; run by hand):
//   node page_tools_perf.mjs [rows]
// Prints: Chromium's own time for the big table's Accessibility.getFullAXTree, the medians of
// default `snapshot` calls (cut at 40,000 characters: the tree is walked up to the cut) and of
// whole-outline ones (`max_chars` 2,000,000) through vesk-mcp, in the same run, the outline's
// size against the page's text, the peak memory of vesk-mcp after the default snapshots and
// at the end, and the medians of `snapshot`, `click` and `fill` on the sign-in page. The
// raw tree is written to $TMPDIR/vesk-ax-reply.json for ax_snapshot_bench (VESK_AX_REPLY).
import crypto from "node:crypto";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { startHost, startPages, command } from "./lib/host.mjs";
import { connect, text, vesk } from "./lib/mcp.mjs";

const rows = Number(process.argv[2] ?? 5000);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const step = (what) => console.error(`${new Date().toISOString()} ${what}`);
const pages = await startPages();
const host = await startHost();
const client = await connect({ env: { ...host.env, VESK_AGENT: "perf@page-tools" } });
const call = async (name, args = {}) => {
  const started = performance.now();
  const result = await client.callTool({ name, arguments: args }, undefined, { timeout: 600000 });
  if (result.isError) throw new Error(`${name}: ${text(result)}`);
  return { text: text(result), ms: performance.now() - started };
};

// vesk-mcp's pid: the child of this process running the binary.
function serverPid() {
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (parent === process.pid && fs.readlinkSync(`/proc/${entry}/exe`) === vesk) return Number(entry);
    } catch {}
  }
  return undefined;
}
const peakKiB = (pid) => Number(fs.readFileSync(`/proc/${pid}/status`, "utf8").match(/VmHWM:\s+(\d+)/)[1]);

// A bare WebSocket client: Node's built-in one negotiates compression and refuses messages
// past its decompression limit, which a large tree exceeds.
async function devtoolsSocket(address) {
  const url = new URL(address);
  const socket = net.connect(Number(url.port), url.hostname);
  await new Promise((resolve, reject) => { socket.once("connect", resolve); socket.once("error", reject); });
  socket.write(`GET ${url.pathname} HTTP/1.1\r\nHost: ${url.host}\r\nUpgrade: websocket\r\n` +
    `Connection: Upgrade\r\nSec-WebSocket-Key: ${crypto.randomBytes(16).toString("base64")}\r\n` +
    "Sec-WebSocket-Version: 13\r\n\r\n");
  let buffer = Buffer.alloc(0);
  let upgraded = false;
  let pieces = [];
  let frame = null; // the payload being filled, preallocated so a large frame costs one copy
  const listeners = [];
  socket.on("data", (chunk) => {
    buffer = buffer.length ? Buffer.concat([buffer, chunk]) : chunk;
    if (!upgraded) {
      const end = buffer.indexOf("\r\n\r\n");
      if (end < 0) return;
      upgraded = true;
      buffer = buffer.subarray(end + 4);
    }
    for (;;) {
      if (!frame) {
        if (buffer.length < 2) return;
        let length = buffer[1] & 0x7f;
        let offset = 2;
        if (length === 126) { if (buffer.length < 4) return; length = buffer.readUInt16BE(2); offset = 4; }
        else if (length === 127) { if (buffer.length < 10) return; length = Number(buffer.readBigUInt64BE(2)); offset = 10; }
        frame = { fin: (buffer[0] & 0x80) !== 0, payload: Buffer.allocUnsafe(length), filled: 0 };
        buffer = buffer.subarray(offset);
      }
      const take = Math.min(frame.payload.length - frame.filled, buffer.length);
      buffer.copy(frame.payload, frame.filled, 0, take);
      frame.filled += take;
      buffer = buffer.subarray(take);
      if (frame.filled < frame.payload.length) return;
      pieces.push(frame.payload);
      if (frame.fin) {
        const message = Buffer.concat(pieces).toString("utf8");
        pieces = [];
        for (const listener of listeners) listener(message);
      }
      frame = null;
    }
  });
  const sendText = (text) => {
    const payload = Buffer.from(text);
    const mask = crypto.randomBytes(4);
    const header = payload.length < 126 ? Buffer.from([0x81, 0x80 | payload.length])
      : Buffer.from([0x81, 0x80 | 126, payload.length >> 8, payload.length & 0xff]);
    for (let i = 0; i < payload.length; i++) payload[i] ^= mask[i % 4];
    socket.write(Buffer.concat([header, mask, payload]));
  };
  return { onMessage: (listener) => listeners.push(listener), sendText, close: () => socket.destroy() };
}

// Chromium's own time for the tree, straight over DevTools.
async function chromiumTreeTime(targetId) {
  const { ws } = await command(host.socket, ["agent", "endpoint", "--agent", "perf@page-tools"]);
  const socket = await devtoolsSocket(ws);
  let id = 0;
  const waiting = new Map();
  socket.onMessage((raw) => {
    const message = JSON.parse(raw);
    waiting.get(message.id)?.({ message, raw });
  });
  const send = (method, params = {}, sessionId) => new Promise((resolve) => {
    waiting.set(++id, resolve);
    socket.sendText(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }));
  });
  const { message } = await send("Target.attachToTarget", { targetId, flatten: true });
  const session = message.result.sessionId;
  await send("Accessibility.enable", {}, session);
  const times = [];
  let raw;
  for (let i = 0; i < 3; i++) {
    const started = performance.now();
    ({ raw } = await send("Accessibility.getFullAXTree", {}, session));
    times.push(performance.now() - started);
  }
  socket.close();
  return { ms: median(times), raw };
}

step("opening the table");
const opened = await call("open", { url: pages.url(`/page_tools/big_table.html?rows=${rows}`) });
const tab = Number(opened.text.match(/Tab (\d+)/)[1]);
await call("wait", { text: `Order ${rows}`, timeout_ms: 60000 });
const { tabs } = await command(host.socket, ["agent", "tabs"]);
const targetId = tabs.find((t) => t.id === tab).targetId;

step("timing Chromium's tree");
const chromium = await chromiumTreeTime(targetId);
const replyFile = path.join(os.tmpdir(), "vesk-ax-reply.json");
fs.writeFileSync(replyFile, chromium.raw);
const nodes = JSON.parse(chromium.raw).result.nodes.length;

step(`tree of ${nodes} nodes in ${Math.round(chromium.ms)} ms; default snapshots`);
const pid = serverPid();
const cutSnapshots = [];
for (let i = 0; i < 5; i++) cutSnapshots.push((await call("snapshot")).ms);
const cutPeakKiB = pid ? peakKiB(pid) : null;
step(`default snapshot median ${Math.round(median(cutSnapshots))} ms, vesk-mcp peak ${cutPeakKiB ? Math.round(cutPeakKiB / 1024) : "?"} MB`);

step("whole-outline snapshots");
const snapshots = [];
let outline = "";
for (let i = 0; i < 5; i++) {
  const reply = await call("snapshot", { max_chars: 2000000 });
  snapshots.push(reply.ms);
  outline = reply.text;
}
step(`whole snapshot median ${Math.round(median(snapshots))} ms`);
const pageText = (await call("evaluate", { expression: "document.body.innerText.length" })).text;

step("click and fill on the sign-in page");
await call("navigate", { url: pages.url("/page_tools/signin.html") });
const signinSnapshots = [];
for (let i = 0; i < 10; i++) signinSnapshots.push((await call("snapshot")).ms);
const refs = (await call("snapshot")).text;
const refOf = (re) => refs.split("\n").find((l) => re.test(l)).match(/\[ref=(e\d+)\]/)[1];
const clicks = [];
const fills = [];
for (let i = 0; i < 10; i++) {
  clicks.push((await call("click", { ref: refOf(/checkbox "Remember me"/) })).ms);
  fills.push((await call("fill", { ref: refOf(/textbox "Email"/), text: `ada${i}@example.com` })).ms);
}

console.log(JSON.stringify({
  rows,
  nodes,
  replyMB: +(chromium.raw.length / 1e6).toFixed(1),
  chromiumTreeMs: Math.round(chromium.ms),
  defaultSnapshotMedianMs: Math.round(median(cutSnapshots)),
  treeOverDefaultSnapshot: +(chromium.ms / median(cutSnapshots)).toFixed(1),
  wholeSnapshotMedianMs: Math.round(median(snapshots)),
  vesksMcpPeakAfterDefaultMB: cutPeakKiB ? Math.round(cutPeakKiB / 1024) : null,
  signinSnapshotMedianMs: Math.round(median(signinSnapshots)),
  outlineChars: outline.length,
  pageTextChars: Number(pageText),
  vesksMcpPeakMB: pid ? Math.round(peakKiB(pid) / 1024) : null,
  clickMedianMs: Math.round(median(clicks)),
  fillMedianMs: Math.round(median(fills)),
  replyFile,
}, null, 1));

await client.close();
await host.stop();
await pages.close();
