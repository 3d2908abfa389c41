// Timed run of vesk-mcp reading one huge request line: how long the whole line takes, and how
// soon a `ping` behind it is answered once the line has been written.
// Run: VESK_BIN=build/release/bin node bench/request_line_timing.mjs [MB ...]
import { spawn } from "node:child_process";
import { performance } from "node:perf_hooks";
import path from "node:path";
import readline from "node:readline";

const bin = process.env.VESK_BIN ?? "build/release/bin";
const sizes = process.argv.slice(2).map(Number);

async function timeLine(mb) {
  const child = spawn(path.join(bin, "vesk-mcp"), [], { stdio: ["pipe", "pipe", "ignore"] });
  const replies = readline.createInterface({ input: child.stdout });
  const answered = new Promise((resolve) =>
    replies.on("line", (line) => {
      if (line.includes('"id":"after"')) resolve(performance.now());
    }));
  const write = (text) => new Promise((resolve) => (child.stdin.write(text) ? resolve() : child.stdin.once("drain", resolve)));
  const chunk = "x".repeat(1 << 20);
  const start = performance.now();
  await write('{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"read","arguments":{"text":"');
  for (let i = 0; i < mb; i++) await write(chunk);
  await write('"}}}\n');
  const lineEnd = performance.now();
  await write('{"jsonrpc":"2.0","id":"after","method":"ping"}\n');
  const pong = await answered;
  child.kill();
  return { total: (pong - start) / 1000, afterLine: pong - lineEnd };
}

for (const mb of sizes.length ? sizes : [25, 50, 100, 200]) {
  const { total, afterLine } = await timeLine(mb);
  console.log(`${mb} MB line: ${total.toFixed(2)} s in all, ping answered ${afterLine.toFixed(0)} ms after the line's end`);
}
