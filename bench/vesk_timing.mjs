// Timed runs of the `vesk` command: `vesk help` from spawn to exit, and round trips through
// vesk-host and a real Chromium, `vesk agent list` with 20 agent tabs and `vesk log path`.
// Each `vesk` figure is mostly the process's own start, so the same spawn of `vesk help` and
// of /bin/true is timed again beside them (with Chromium and its 20 tabs running), and the
// socket round trip alone is timed from this process (connect, request, reply).
// Run: VESK_BIN=build/release/bin node bench/vesk_timing.mjs
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { spawn } from "node:child_process";
import { performance } from "node:perf_hooks";
import { startHost, startPages, command } from "../tests/e2e/lib/host.mjs";
import { binDir } from "../tests/e2e/lib/mcp.mjs";

const veskBin = path.join(binDir, "vesk");
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(2)} ms`;
const load = () => `load ${os.loadavg()[0].toFixed(1)}`;

// Spawn to exit, as a shell would see it; the output is read but not parsed.
function timed(args, env, program = veskBin) {
  return new Promise((resolve, reject) => {
    const start = performance.now();
    const child = spawn(program, args, { env, stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    child.stdout.on("data", (d) => (out += d));
    child.on("error", reject);
    child.on("close", (status) => resolve({ ms: performance.now() - start, status, out }));
  });
}

// One request on a fresh connection, as `vesk` sends it, to the reply's line feed.
function roundTrip(socketPath, words) {
  return new Promise((resolve, reject) => {
    const start = performance.now();
    const socket = net.createConnection(socketPath, () => socket.write(words.join("\x1f") + "\n"));
    let reply = "";
    socket.on("error", reject);
    socket.on("data", (data) => {
      reply += data;
      if (!reply.endsWith("\n")) return;
      const elapsed = performance.now() - start;
      socket.destroy();
      resolve(elapsed);
    });
  });
}

async function roundTrips(runs, socketPath, words) {
  const times = [];
  for (let i = 0; i < runs + 3; i++) {
    const elapsed = await roundTrip(socketPath, words);
    if (i >= 3) times.push(elapsed);
  }
  return { median: median(times), min: Math.min(...times) };
}

async function medianOf(runs, args, env, program) {
  const times = [];
  let last;
  for (let i = 0; i < runs + 3; i++) {
    last = await timed(args, env, program);
    if (i >= 3) times.push(last.ms);
  }
  return { median: median(times), min: Math.min(...times), last };
}

const help = await medianOf(30, ["help"], { PATH: "/usr/bin:/bin" });
console.log(`vesk help, spawn to exit: median ${ms(help.median)}, min ${ms(help.min)} over 30 (status ${help.last.status}, ${load()})`);
// What spawning costs here at all, so that a loaded machine's figure can be read.
const floor = await medianOf(30, [], { PATH: "/usr/bin:/bin" }, "/bin/true");
console.log(`  /bin/true the same way: median ${ms(floor.median)}, min ${ms(floor.min)}`);

const pages = await startPages();
const host = await startHost();
try {
  for (let i = 0; i < 20; i++) {
    await command(host.socket, ["agent", "open", "--agent", "bench", pages.url(`/index.html?${i}`)]);
  }
  const env = { ...process.env, VESK_PROFILE: host.folder };
  const list = await medianOf(30, ["agent", "list"], env);
  const listed = JSON.parse(list.last.out).tabs.length;
  console.log(`vesk agent list with ${listed} agent tabs: median ${ms(list.median)}, min ${ms(list.min)} over 30`);
  const logPath = await medianOf(30, ["log", "path"], env);
  console.log(`vesk log path: median ${ms(logPath.median)}, min ${ms(logPath.min)} over 30 ` +
              `(answer: ${logPath.last.out.trim()})`);
  const helpNow = await medianOf(30, ["help"], { PATH: "/usr/bin:/bin" });
  const floorNow = await medianOf(30, [], { PATH: "/usr/bin:/bin" }, "/bin/true");
  console.log(`  beside them, vesk help: median ${ms(helpNow.median)}, /bin/true: median ` +
              `${ms(floorNow.median)} (${load()})`);
  for (const words of [["agent", "list"], ["log", "path"]]) {
    const trip = await roundTrips(100, host.socket, words);
    console.log(`  ${words.join(" ")}, the socket round trip alone: median ${ms(trip.median)}, ` +
                `min ${ms(trip.min)} over 100`);
  }
} finally {
  await host.stop();
  await pages.close();
}
