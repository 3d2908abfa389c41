// Timed start of vesk-host with 20 agent tabs to reopen: from the spawn until every tab has a
// target id again, against a start with no tabs.
// Run: VESK_BIN=build/release/bin node bench/agent_tabs_timing.mjs
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { performance } from "node:perf_hooks";
import { startHost, startPages, command } from "../tests/e2e/lib/host.mjs";

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pages = await startPages();
const touched = new Date().toISOString().replace(/\.\d+Z$/, "Z");

async function timedStart(count) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "vesk-tabs-timing-"));
  const tabs = Array.from({ length: count }, (_, i) => ({
    id: i + 1, agent: "bench", url: pages.url(`/index.html?${i}`), title: "", touched,
  }));
  fs.writeFileSync(`${folder}/agent-tabs.json`, JSON.stringify({ nextId: count + 1, tabs }));
  const start = performance.now();
  const host = await startHost({ folder });
  try {
    for (;;) {
      const listed = (await command(host.socket, ["agent", "tabs"])).tabs;
      if (listed.length === count && listed.every((tab) => tab.targetId)) break;
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
    return performance.now() - start;
  } finally {
    await host.stop();
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

try {
  for (const count of [0, 20]) {
    const runs = [];
    for (let i = 0; i < 3; i++) runs.push(await timedStart(count));
    console.log(`start with ${count} tabs to reopen: median ${median(runs).toFixed(0)} ms ` +
      `(${runs.map((x) => x.toFixed(0)).join(", ")}); load ${os.loadavg()[0].toFixed(1)}`);
  }
} finally {
  await pages.close();
}
