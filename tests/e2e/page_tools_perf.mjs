// Timings of the page tools against vesk-host's Chromium (not a test; run by hand):
//   node --experimental-websocket page_tools_perf.mjs [rows]
// Prints: Chromium's own time for the big table's Accessibility.getFullAXTree, the median of
// ten `snapshot` calls through vesk-mcp, the outline's size against the page's text, the
// peak memory of vesk-mcp, and the medians of `click` and `fill` on the sign-in page. The
// raw tree is written to $TMPDIR/vesk-ax-reply.json for ax_snapshot_bench (VESK_AX_REPLY).
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { startHost, startPages, command } from "./lib/host.mjs";
import { connect, text, vesk } from "./lib/mcp.mjs";

const rows = Number(process.argv[2] ?? 5000);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const pages = await startPages();
const host = await startHost();
const client = await connect({ env: { ...host.env, VESK_AGENT: "perf@page-tools" } });
const call = async (name, args = {}) => {
  const started = performance.now();
  const result = await client.callTool({ name, arguments: args });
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

// Chromium's own time for the tree, straight over DevTools.
async function chromiumTreeTime(targetId) {
  const { ws } = await command(host.socket, ["agent", "endpoint", "--agent", "perf@page-tools"]);
  const socket = new WebSocket(ws);
  await new Promise((resolve, reject) => { socket.onopen = resolve; socket.onerror = reject; });
  let id = 0;
  const waiting = new Map();
  socket.onmessage = (event) => {
    const message = JSON.parse(event.data);
    waiting.get(message.id)?.({ message, raw: event.data });
  };
  const send = (method, params = {}, sessionId) => new Promise((resolve) => {
    waiting.set(++id, resolve);
    socket.send(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }));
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

const opened = await call("open", { url: pages.url(`/page_tools/big_table.html?rows=${rows}`) });
const tab = Number(opened.text.match(/Tab (\d+)/)[1]);
await call("wait", { text: `Order ${rows}`, timeout_ms: 60000 });
const { tabs } = await command(host.socket, ["agent", "tabs"]);
const targetId = tabs.find((t) => t.id === tab).targetId;

const chromium = await chromiumTreeTime(targetId);
const replyFile = path.join(os.tmpdir(), "vesk-ax-reply.json");
fs.writeFileSync(replyFile, chromium.raw);
const nodes = JSON.parse(chromium.raw).result.nodes.length;

const pid = serverPid();
const snapshots = [];
let outline = "";
for (let i = 0; i < 10; i++) {
  const reply = await call("snapshot", { max_chars: 1e9 });
  snapshots.push(reply.ms);
  outline = reply.text;
}
const pageText = (await call("evaluate", { expression: "document.body.innerText.length" })).text;

await call("navigate", { url: pages.url("/page_tools/signin.html") });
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
  snapshotMedianMs: Math.round(median(snapshots)),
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
