// Timed run of the host's `log` words on a full agent log (two files of 5,000,000 bytes,
// about 70,000 entries): `log tail 20` and `log` through the control socket, medians.
// Run: VESK_BIN=build/release/bin node tests/e2e/agent_log_timing.mjs
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { performance } from "node:perf_hooks";
import { startHost, command } from "./lib/host.mjs";

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(1)} ms`;

const methods = ["Runtime.evaluate", "Page.navigate", "DOM.getDocument", "Accessibility.getFullAXTree",
  "Input.dispatchMouseEvent", "Input.dispatchKeyEvent", "Page.captureScreenshot", "Runtime.callFunctionOn"];
const commands = ["agent open", "agent show", "agent done", "agent tabs", "agent caption"];
const sites = ["mail.google.com", "github.com", "www.amazon.com", "docs.python.org", "127.0.0.1"];
const errors = ["No node with given id found", "net::ERR_NAME_NOT_RESOLVED",
  "exception: TypeError: Cannot read properties of null (reading 'click') at https://github.com/assets/app.js:12:345"];
const agents = ["claude", "codex", "claude-2", "cursor"];

let seed = 7;
const random = (n) => (seed = (seed * 1103515245 + 12345) % 2147483648) % n;
const pick = (list) => list[random(list.length)];

// One file of lines up to `limit` bytes, keys sorted as the host writes them.
function fill(file, limit, start) {
  let text = "";
  let n = 0;
  for (;;) {
    const entry = {};
    const kind = random(100);
    const cdp = kind >= 15;
    entry.action = cdp ? pick(methods) : pick(commands);
    entry.agent = pick(agents);
    entry.at = new Date(start + n * 1000).toISOString().replace(/\.\d+Z$/, "Z");
    if (kind % 12 === 0) entry.error = pick(errors);
    entry.ms = random(2000);
    entry.site = pick(sites);
    entry.via = cdp ? "cdp" : "cli";
    const line = JSON.stringify(entry) + "\n";
    if (text.length + line.length > limit) break;
    text += line;
    n++;
  }
  fs.writeFileSync(file, text, { mode: 0o600 });
  return n;
}

const folder = fs.mkdtempSync(path.join(os.tmpdir(), "vesk-log-timing-"));
const now = Date.now();
const older = fill(path.join(folder, "agent-log.1.jsonl"), 5_000_000, now - 20 * 3600e3);
const newer = fill(path.join(folder, "agent-log.jsonl"), 4_999_000, now - 10 * 3600e3);
console.log(`${older + newer} entries in two files`);

const host = await startHost({ folder });
try {
  for (const [name, words] of [["log tail 20", ["log", "tail", "20"]], ["log", ["log"]]]) {
    const times = [];
    for (let i = 0; i < 23; i++) {
      const start = performance.now();
      const reply = await command(host.socket, words);
      if (reply.error) throw new Error(reply.error);
      if (i >= 3) times.push(performance.now() - start);
    }
    console.log(`control socket "${name}": median ${ms(median(times))} over ${times.length}`);
  }
  console.log(`load average: ${os.loadavg().map((x) => x.toFixed(2)).join(" ")}`);
} finally {
  await host.stop();
  fs.rmSync(folder, { recursive: true, force: true });
}
