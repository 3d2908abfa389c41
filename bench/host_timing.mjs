// Timed run of vesk-host: the `tabs` round trip through vesk-mcp and the host, the same
// request straight on the control socket, and 50 clients at once sending 100 requests each.
// Run: VESK_BIN=build/release/bin node bench/host_timing.mjs
import { performance } from "node:perf_hooks";
import { startHost, startPages, command } from "../tests/e2e/lib/host.mjs";
import { connect, text } from "../tests/e2e/lib/mcp.mjs";

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p90 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.9)];
const ms = (x) => `${x.toFixed(3)} ms`;

const pages = await startPages();
const host = await startHost();
try {
  for (const page of ["/index.html", "/second.html", "/index.html?3"]) {
    await command(host.socket, ["agent", "open", "--agent", "bench", pages.url(page)]);
  }

  const direct = [];
  for (let i = 0; i < 220; i++) {
    const start = performance.now();
    await command(host.socket, ["agent", "tabs"]);
    if (i >= 20) direct.push(performance.now() - start);
  }
  console.log(`control socket "agent tabs": median ${ms(median(direct))}, p90 ${ms(p90(direct))} over ${direct.length}`);

  const client = await connect({ env: { ...host.env, VESK_AGENT: "bench" } });
  const throughMcp = [];
  let lines = "";
  for (let i = 0; i < 220; i++) {
    const start = performance.now();
    const result = await client.callTool({ name: "tabs", arguments: {} });
    if (i >= 20) throughMcp.push(performance.now() - start);
    lines = text(result);
  }
  await client.close();
  console.log(`tabs tool through vesk-mcp and the host: median ${ms(median(throughMcp))}, p90 ${ms(p90(throughMcp))} over ${throughMcp.length}`);
  console.log(`  (it listed ${lines.split("\n").length} tabs)`);

  let errors = 0;
  let lost = 0;
  const latencies = [];
  const started = performance.now();
  await Promise.all(Array.from({ length: 50 }, async () => {
    for (let i = 0; i < 100; i++) {
      const start = performance.now();
      try {
        const reply = await command(host.socket, ["agent", "tabs"]);
        if (!Array.isArray(reply.tabs) || reply.tabs.length !== 3) lost++;
      } catch {
        errors++;
      }
      latencies.push(performance.now() - start);
    }
  }));
  const total = performance.now() - started;
  console.log(`50 clients x 100 requests: ${latencies.length} answered in ${ms(total)}, ` +
              `${errors} errors, ${lost} lost or wrong; median ${ms(median(latencies))}, p90 ${ms(p90(latencies))}`);
} finally {
  await host.stop();
  await pages.close();
}
